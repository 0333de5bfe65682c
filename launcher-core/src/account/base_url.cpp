#include "account/base_url.hpp"

#include <string>

#include <boost/url/parse.hpp>

#include "qb/build_config.hpp"

namespace qb::account {

Result<boost::urls::url> parse_accounts_base_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail("Некорректный адрес аккаунтов Quillbrook");
  boost::urls::url url(*parsed);
  // The URL standard writes an empty path of a special scheme as "/". Boost.URL 1.81 turns a path set
  // to "/" after an authority into "/./", so the text is read again with the slash in place.
  if (url.path().empty() && !url.has_query() && !url.has_fragment()) {
    const std::string slashed = std::string(text) + "/";
    auto with_slash = boost::urls::parse_absolute_uri(slashed);
    if (!with_slash) return fail("Некорректный адрес аккаунтов Quillbrook");
    url = boost::urls::url(*with_slash);
  }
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
