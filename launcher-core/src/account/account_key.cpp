/*
 * Reads the player's account key from its file under LOCALAPPDATA and leaves it protected on disk.
 * A file with the protected prefix is only opened; a plain-text key is checked, encrypted and
 * written back before it is handed out. The service address serves as the entropy, so
 * protect_account_key works out the current and the legacy address first, and load_account_key
 * turns the reader's errors into the player's messages.
 */
#include "account/account_key.hpp"

#include <algorithm>
#include <system_error>

#include <boost/url/parse.hpp>

#include "account/stored_session.hpp"
#include "platform/bounded_read.hpp"
#include "platform/platform.hpp"
#include "storage/stale_temporaries.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::account {

namespace fs = std::filesystem;

namespace {

// `missing` stays false except where the file read itself reports that nothing was found;
// load_account_key picks its message by it.
std::unexpected<AccountKeyError> key_error(std::string text, bool missing = false) {
  return std::unexpected(AccountKeyError{missing, std::move(text)});
}

constexpr std::string_view kBadKeyFileText = "Некорректный файл ключа Quillbrook";

// The blob opened with the caller's entropy, else with the other one; the first error when neither fits.
Result<std::string> unprotect_either(std::string_view blob, std::string_view entropy, std::string_view other) {
  auto first = dpapi_transform(blob, entropy, DpapiDirection::Unprotect);
  // Equal entropies would only repeat the failed call, as when protect_account_key passes the base
  // address twice.
  if (first || other == entropy) return first;
  auto second = dpapi_transform(blob, other, DpapiDirection::Unprotect);
  if (second) return second;
  return first;
}

}  // namespace

// Bytes outside ASCII count as non-key characters too. Empty text yields false, so the caller has
// to check the length itself.
bool has_non_key_char(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  });
}

std::expected<std::string, AccountKeyError> read_account_key(std::string_view entropy, std::string_view other_entropy) {
  auto folder = platform::environment_folder("LOCALAPPDATA");
  if (!folder) return key_error("Не найден каталог профиля Windows");
  const fs::path path = *folder / "Quillbrook" / kAccountKeyName;
  auto read = platform::read_file_bounded(path, kAccountKeyFileCap);
  if (!read) return key_error(std::move(read.error().text), read.error().not_found);
  if (read->too_large) return key_error(std::string(kBadKeyFileText));
  const std::string& bytes = read->bytes;

  // This branch returns without writing, so a key that opened with the other entropy stays
  // protected under that one.
  if (bytes.size() > kProtectedKeyPrefix.size() - 1 && bytes.starts_with(kProtectedKeyPrefix)) {
    auto key = unprotect_either(std::string_view(bytes).substr(kProtectedKeyPrefix.size()), entropy, other_entropy);
    if (!key) return key_error(std::move(key.error()));
    if (!is_valid_utf8(*key)) return key_error("Некорректный ключ Quillbrook");
    return std::move(*key);
  }

  if (!is_valid_utf8(bytes)) return key_error(std::string(kBadKeyFileText));
  const std::string key(trim_white_space(bytes));
  // The length is taken after trimming: a 40-character key saved with a trailing newline is 41
  // bytes on disk and still passes.
  if (key.size() < 40 || key.size() > 128 || has_non_key_char(key)) return key_error(std::string(kBadKeyFileText));

  // New protection uses the first entropy, not the other one. If encrypting or writing fails, the
  // whole read fails, so the key is not returned while the file still holds it as plain text.
  auto blob = dpapi_transform(key, entropy, DpapiDirection::Protect);
  if (!blob) return key_error(std::move(blob.error()));
  const fs::path temp = storage::own_temporary_path(path.parent_path(), storage::kAccountKeyTemporary);
  std::string content(kProtectedKeyPrefix);
  content += *blob;
  if (auto written = write_file_atomic(path, content, temp); !written) return key_error(std::move(written.error()));
  return key;
}

Result<std::string> load_account_key(const boost::urls::url& entropy_url, const boost::urls::url& other_url) {
  auto key = read_account_key(entropy_url.buffer(), other_url.buffer());
  if (key) return std::move(*key);
  if (key.error().missing) return fail("Аккаунт Quillbrook не настроен. Нужен персональный ключ доступа.");
  // The detailed error text is dropped here; whatever is not a missing file gets this one message.
  return fail(
      "Windows не смогла прочитать или защитить ключ Quillbrook. Проверьте профиль Windows и адрес службы "
      "аккаунтов.");
}

Result<boost::urls::url> legacy_account_origin(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("Некорректный адрес аккаунтов Quillbrook");
  boost::urls::url url(*parsed);
  // Written out as the URL standard does: an empty path of an http URL is "/".
  if (url.path().empty()) url.set_path_absolute(true);
  return url;
}

Result<void> protect_account_key(const AccountsConfig& config) {
  auto base = configured_base_url(config);
  if (!base) return fail(std::move(base.error()));
  // A key protected by the old-key sign-in stays readable; one that is already protected is only read.
  auto legacy = legacy_account_origin(config.legacy_account_origin);
  // An unreadable legacy address is not an error: the base address takes its place, which leaves a
  // single entropy to try. The key itself is discarded, since the call is made for its effect on
  // the file.
  auto key = load_account_key(*base, legacy ? *legacy : *base);
  if (!key) return fail(std::move(key.error()));
  return {};
}

Result<void> protect_account_key() { return protect_account_key(AccountsConfig{}); }

}  // namespace qb::account
