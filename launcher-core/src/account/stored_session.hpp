#pragma once
// The signed-in session kept between runs: one protected file "launcher-session.dpapi" in the local
// data folder, whose plaintext is {"expires":…,"name":…,"token":…} (compact, sorted keys), protected
// for the current user with the accounts base URL text as entropy. Also the sign-out request.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "account/accounts_client.hpp"
#include "util/result.hpp"

namespace qb::account {

// The session the launcher holds: valid while unix_time_now() < expires.
struct StoredSession {
  std::string name;
  std::string token;
  std::uint64_t expires = 0;
  friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

inline constexpr std::string_view kSessionFileName = "launcher-session.dpapi";
// Longer session files are refused; the read itself stops there.
inline constexpr std::size_t kSessionFileCap = 8192;

// LOCALAPPDATA/Quillbrook(Dev)/launcher-session.dpapi; "Папка локальных данных недоступна" when
// LOCALAPPDATA is not known. Creates nothing.
Result<std::filesystem::path> session_file_path();

// The plaintext of the session file. Errors: the read's (a missing file included), "Некорректный файл
// сессии Quillbrook" above the cap, the unprotect error.
Result<std::string> read_session_file(std::string_view entropy);

// Protects and writes atomically (temporary "launcher-session.{pid}.tmp" in the same folder, then a
// rename); the folder is created when missing.
Result<void> write_session_file(std::string_view entropy, std::string_view plaintext);

// Removes the session file; a missing file is success.
Result<void> delete_session_file();

// The sign-out's own step, taken before the sign-out is reported: the session file removed (so the
// token never stays on disk while the player is shown as signed out), or the failure for the player,
// "Не удалось удалить сохранённую сессию: {}" with the reason.
Result<void> forget_saved_session();

enum class DpapiDirection { Protect, Unprotect };

// The platform's user data protection in one direction.
Result<std::string> dpapi_transform(std::string_view data, std::string_view entropy, DpapiDirection direction);

// The compact JSON plaintext of a session, keys sorted.
std::string session_plaintext(const StoredSession& session);

// The session of a plaintext, when it is an object with a valid "name", a session "token" and a
// non-negative integer "expires" later than `now`.
std::optional<StoredSession> parse_session_plaintext(std::string_view plaintext, std::uint64_t now);

// Writes the session under the configured base URL's text. Failure: the base URL's text, or
// "Не удалось сохранить вход Quillbrook: {}".
Result<void> save_session(const StoredSession& session, const AccountsConfig& config);
Result<void> save_session(const StoredSession& session);

// The saved session when it can be read and has not expired; never says why not and never deletes.
std::optional<StoredSession> load_saved_session(const AccountsConfig& config);
std::optional<StoredSession> load_saved_session();

// POST "launcher/logout" with the token as a sensitive Bearer header and the body {}; sent once, every
// outcome dropped.
boost::asio::awaitable<void> send_logout(StoredSession session, AccountsConfig config);
boost::asio::awaitable<void> send_logout(StoredSession session);

}  // namespace qb::account
