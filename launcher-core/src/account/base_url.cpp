#include "account/base_url.hpp"

#include <boost/url/parse.hpp>

#include "qb/build_config.hpp"

namespace qb::account {

Result<boost::urls::url> parse_accounts_base_url(std::string_view text) {
  // The URI grammar with a fragment: a URL with a fragment is a URL that breaks a rule, not a non-URL.
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("Некорректный адрес аккаунтов Quillbrook");
  boost::urls::url url(*parsed);
  // The URL standard writes an empty path of a special scheme as "/". (set_path("/") would give "/./"
  // here in this Boost.URL; making the empty path absolute gives exactly "/".)
  if (url.path().empty()) url.set_path_absolute(true);
  const bool ok = url.scheme_id() == boost::urls::scheme::https && url.has_authority() &&
                  !url.encoded_host().empty() && url.encoded_user().empty() && !url.has_password() &&
                  url.path() == "/" && !url.has_query() && !url.has_fragment();
  if (!ok) return fail("Для подключения к аккаунтам Quillbrook укажите HTTPS-адрес");
  // Written out the way the URL standard does: lower-case scheme, no empty user information.
  url.normalize_scheme();
  url.remove_userinfo();
  return url;
}

Result<boost::urls::url> accounts_base_url() { return parse_accounts_base_url(build::accounts_base_url); }

}  // namespace qb::account
