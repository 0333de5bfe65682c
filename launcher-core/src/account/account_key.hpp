#pragma once
// The personal access key of an old account: "account.key" in LOCALAPPDATA/Quillbrook (also in a
// preview install). The player places it as plain text; the launcher rewrites it once into the
// protected form: "QUILLBROOK-DPAPI-1", a zero byte and a protected blob of the key text.
//
// Two entropies exist (the accounts base URL text for --protect-account-key, the old account origin
// for the old-key sign-in): reading tries the caller's own first, then the other one, so a key
// protected by either path stays readable; a plain key is always protected with the caller's own.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "account/accounts_client.hpp"
#include "util/result.hpp"

namespace qb::account {

inline constexpr std::string_view kAccountKeyName = "account.key";
// "QUILLBROOK-DPAPI-1" and a zero byte.
inline constexpr std::string_view kProtectedKeyPrefix{"QUILLBROOK-DPAPI-1\0", 19};
inline constexpr std::size_t kAccountKeyFileCap = 8192;

struct AccountKeyError {
  bool missing = false;  // account.key does not exist
  std::string text;
};

// True when some character is not an ASCII letter, digit, "-" or "_".
bool has_non_key_char(std::string_view text);

// The key text; a plain key is first rewritten in the protected form with `entropy`. Errors:
// "Не найден каталог профиля Windows", "Некорректный файл ключа Quillbrook", "Некорректный ключ
// Quillbrook", or the read, protect and rename errors.
std::expected<std::string, AccountKeyError> read_account_key(std::string_view entropy,
                                                             std::string_view other_entropy);

// The key, or "Аккаунт Quillbrook не настроен. Нужен персональный ключ доступа." when the file is
// missing, or "Windows не смогла прочитать или защитить ключ Quillbrook. Проверьте профиль Windows и
// адрес службы аккаунтов." for every other failure.
Result<std::string> load_account_key(const boost::urls::url& entropy_url, const boost::urls::url& other_url);

// The body of --protect-account-key: reads account.key under the configured base URL's entropy, so that
// a plain key is rewritten in the protected form.
Result<void> protect_account_key(const AccountsConfig& config);
Result<void> protect_account_key();

// The parsed old account origin (a build setting), whose text is the old-key sign-in's entropy.
Result<boost::urls::url> legacy_account_origin(std::string_view text);

}  // namespace qb::account
