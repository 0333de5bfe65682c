#pragma once
// The accounts service's base URL: a build setting, "https://" and the project host. It is also the
// public channel's release base and the protection entropy of the stored session.
#include <string_view>

#include <boost/url/url.hpp>

#include "util/result.hpp"

namespace qb::account {

// Parses and checks a base text: scheme "https", a host, no user name or password, path "/", no query
// or fragment. Failures: "Некорректный адрес аккаунтов Quillbrook" (not a URL) and
// "Для подключения к аккаунтам Quillbrook укажите HTTPS-адрес" (any other rule).
Result<boost::urls::url> parse_accounts_base_url(std::string_view text);

// The built-in base, parsed anew on every call.
Result<boost::urls::url> accounts_base_url();

}  // namespace qb::account
