// The accounts base URL and its rules.
#include <gtest/gtest.h>

#include "account/base_url.hpp"
#include "qb/build_config.hpp"

namespace {

TEST(AccountsBaseUrl, BuiltInTextReadsBackWithTheSlash) {
  const auto url = qb::account::accounts_base_url();
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->buffer(), std::string(qb::build::accounts_base_url) + "/");
}

TEST(AccountsBaseUrl, ChecksEveryRule) {
  const std::string https_text = "Для подключения к аккаунтам Quillbrook укажите HTTPS-адрес";
  const std::string not_url = "Некорректный адрес аккаунтов Quillbrook";
  struct Case {
    const char* text;
    std::string result;  // the URL text, or the error
    bool ok;
  };
  const Case cases[] = {
      {"https://quillbrook.net", "https://quillbrook.net/", true},
      {"https://quillbrook.net/", "https://quillbrook.net/", true},
      {"HTTPS://quillbrook.net:8443", "https://quillbrook.net:8443/", true},
      {"https://127.0.0.1", "https://127.0.0.1/", true},
      {"http://quillbrook.net", https_text, false},
      {"https://quillbrook.net/api", https_text, false},
      {"https://quillbrook.net/?q=1", https_text, false},
      {"https://quillbrook.net/#f", https_text, false},
      {"https://user@quillbrook.net", https_text, false},
      {"https://:pw@quillbrook.net", https_text, false},
      {"quillbrook.net", not_url, false},
      {"https://[zz", not_url, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = qb::account::parse_accounts_base_url(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(c.ok ? std::string(got->buffer()) : got.error(), c.result);
  }
}

}  // namespace
