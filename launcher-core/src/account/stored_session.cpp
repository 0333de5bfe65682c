/*
 * Keeps a signed-in session in one protected file and tells the accounts service when it ends.
 * Saving turns the session into JSON, protects it and replaces the file; loading runs the same
 * steps backwards and validates each field before a session is returned. Both directions take the
 * configured base URL's text as entropy, so a file saved under one base URL cannot be opened under
 * another. Saving and deleting report their errors, while loading and the logout request stay
 * silent about failures.
 */
#include "account/stored_session.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/base_url.hpp"
#include "platform/bounded_read.hpp"
#include "platform/data_protection.hpp"
#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/settings.hpp"
#include "storage/stale_temporaries.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "util/json.hpp"

namespace qb::account {

namespace asio = boost::asio;
namespace fs = std::filesystem;

Result<fs::path> session_file_path() {
  auto folder = storage::local_data_folder();
  if (!folder) return fail("Папка локальных данных недоступна");
  return *folder / kSessionFileName;
}

Result<std::string> dpapi_transform(std::string_view data, std::string_view entropy, DpapiDirection direction) {
  auto out = direction == DpapiDirection::Protect ? platform::protect_user_data(data, entropy)
                                                  : platform::unprotect_user_data(data, entropy);
  if (!out) return fail(std::move(out.error()));
  // Empty output counts as failure in both directions, so callers never receive an empty text as a
  // success.
  if (out->empty()) return fail("Windows не вернула данные ключа");
  return out;
}

Result<std::string> read_session_file(std::string_view entropy) {
  auto path = session_file_path();
  if (!path) return fail(std::move(path.error()));
  auto read = platform::read_file_bounded(*path, kSessionFileCap);
  if (!read) return fail(std::move(read.error().text));
  // Tested before unprotecting, so an oversized file never reaches the decryption step.
  if (read->too_large) return fail("Некорректный файл сессии Quillbrook");
  return dpapi_transform(read->bytes, entropy, DpapiDirection::Unprotect);
}

Result<void> write_session_file(std::string_view entropy, std::string_view plaintext) {
  auto path = session_file_path();
  if (!path) return fail(std::move(path.error()));
  if (!path->has_parent_path()) return fail("Нет папки сессии");
  if (auto made = create_folder_all(path->parent_path()); !made) return made;
  // The temporary sits in the target's own folder, so the final rename stays within one volume.
  const fs::path temp = storage::own_temporary_path(path->parent_path(), storage::kSessionTemporary);
  // Protection comes before any file is written: if it fails, the previously saved session is
  // still intact.
  auto blob = dpapi_transform(plaintext, entropy, DpapiDirection::Protect);
  if (!blob) return fail(std::move(blob.error()));
  return write_file_atomic(*path, *blob, temp);
}

Result<void> delete_session_file() {
  auto path = session_file_path();
  if (!path) return fail(std::move(path.error()));
  std::error_code ec;
  fs::remove(*path, ec);
  // The error_code form of remove does not throw, and "not found" is let through because the
  // wanted state already holds.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(io_error_text(ec));
  return {};
}

Result<void> forget_saved_session() {
  if (auto deleted = delete_session_file(); !deleted) {
    return fail(fmt::format("Не удалось удалить сохранённую сессию: {}", deleted.error()));
  }
  return {};
}

std::string session_plaintext(const StoredSession& session) {
  SortedJson object = SortedJson::object();
  object["name"] = session.name;
  object["token"] = session.token;
  object["expires"] = session.expires;
  return json_compact(object);
}

std::optional<StoredSession> parse_session_plaintext(std::string_view plaintext, std::uint64_t now) {
  // Text that does not parse, or whose top level is not an object, is treated like a missing
  // session.
  const auto parsed = read_json(plaintext);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& value = *parsed;
  const auto name = value.find("name");
  const auto token = value.find("token");
  const auto expires = value.find("expires");
  // The order matters: the iterator is compared with end() before it is used, and the type is
  // checked before get_ref, which throws on a different type. The token test below follows the
  // same order.
  if (name == value.end() || !name->is_string() || !storage::validate_player_name(name->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  if (token == value.end() || !token->is_string() || !is_session_token(token->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  // nlohmann keeps non-negative integers as unsigned: a negative or fractional number is another kind.
  if (expires == value.end() || !expires->is_number_unsigned()) return std::nullopt;
  StoredSession session{name->get<std::string>(), token->get<std::string>(), expires->get<std::uint64_t>()};
  // The expiry second itself is already too late: with expires 1000 a session loads at 999 but not
  // at 1000.
  if (now >= session.expires) return std::nullopt;
  return session;
}

Result<void> save_session(const StoredSession& session, const AccountsConfig& config) {
  auto base = configured_base_url(config);
  if (!base) return fail(std::move(base.error()));
  // The entropy must be the same text that load_saved_session passes, so a change in how the base
  // URL is written makes existing files unreadable.
  if (auto written = write_session_file(base->buffer(), session_plaintext(session)); !written) {
    return fail(fmt::format("Не удалось сохранить вход Quillbrook: {}", written.error()));
  }
  return {};
}

Result<void> save_session(const StoredSession& session) { return save_session(session, AccountsConfig{}); }

std::optional<StoredSession> load_saved_session(const AccountsConfig& config) {
  auto base = configured_base_url(config);
  if (!base) return std::nullopt;
  auto plaintext = read_session_file(base->buffer());
  if (!plaintext) return std::nullopt;
  // Expiry is judged against the clock at load time; an expired file is left on disk.
  return parse_session_plaintext(*plaintext, unix_time_now());
}

std::optional<StoredSession> load_saved_session() { return load_saved_session(AccountsConfig{}); }

// Takes both arguments by value because the coroutine may run after the caller's own copies are
// gone. Each early exit is silent, so the caller cannot tell whether a request was sent.
asio::awaitable<void> send_logout(StoredSession session, AccountsConfig config) {
  auto base = configured_base_url(config);
  if (!base) co_return;
  auto client = build_accounts_client(accounts_client_builder(config), config);
  if (!client) co_return;
  auto url = accounts_endpoint_url(*base, "launcher/logout");
  if (!url) co_return;
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + session.token, true}};
  request.body = "{}";
  // Sent once, no retry; whatever comes back is dropped.
  auto response = co_await client->http.send(std::move(request));
  (void)response;
}

// A plain function that returns the other overload's awaitable; the session is moved into that
// coroutine's own parameter, so nothing refers back to this call.
asio::awaitable<void> send_logout(StoredSession session) { return send_logout(std::move(session), AccountsConfig{}); }

}  // namespace qb::account
