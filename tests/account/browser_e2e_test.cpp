// Signing in end to end through a real browser: Debian's headless Chromium, named through BROWSER,
// opens the local page, the page's script posts the ticket to the accounts stand-in under the page's
// Content-Security-Policy, the next poll answers, and the session is stored, loaded again and used for
// the game session.
#include <gtest/gtest.h>

#include "account/browser_sign_in.hpp"
#include "account/game_session.hpp"
#include "account/stored_session.hpp"
#include "support/accounts_stand_in.hpp"
#include "support/async_run.hpp"
#include "support/browser.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

TEST(BrowserSignInEndToEnd, HeadlessChromiumSignsIn) {
  if (!qb::test::HeadlessChromium::available()) GTEST_SKIP() << "chromium is not installed (scripts/setup)";
  qb::test::IsolatedUser user;
  qb::test::TempDir dir;
  qb::standin::TestCa ca;
  qb::test::AccountsStandIn service(ca, {"127.0.0.1"});
  qb::test::StandInAccount account;
  service.serve_browser_sign_in(account);

  qb::test::HeadlessChromium chromium(dir / "browser",
                                      qb::test::HeadlessChromium::spki_sha256_base64(service.certificate_pem()));
  qb::test::EnvGuard browser("BROWSER", chromium.browser_variable().c_str());

  qb::account::BrowserSignInConfig config;
  config.accounts.base_url = "https://127.0.0.1:" + std::to_string(service.port());
  config.accounts.trust_anchors_pem = {ca.certificate_pem()};
  config.poll_wait = 100ms;
  config.deadline = 90s;
  auto session = qb::test::run_async(qb::account::browser_sign_in(false, config), 120s);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->name, account.name);
  EXPECT_EQ(session->token, account.token);
  EXPECT_TRUE(chromium.process_group());

  // The browser's own post: the form field, from the local page, across sites.
  const auto posts = service.requests_to("launcher/browser");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_TRUE(posts[0].body.starts_with("ticket=")) << posts[0].body;
  EXPECT_TRUE(posts[0].header("origin").value_or("").starts_with("http://127.0.0.1:"));
  EXPECT_EQ(posts[0].header("sec-fetch-site"), "cross-site");

  ASSERT_TRUE(qb::account::save_session(*session, config.accounts));
  const auto loaded = qb::account::load_saved_session(config.accounts);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, *session);
  auto game = qb::test::run_async(qb::account::request_game_session(loaded->name, loaded->token, config.accounts));
  ASSERT_TRUE(std::holds_alternative<qb::account::GameSession>(game));
  EXPECT_EQ(std::get<qb::account::GameSession>(game).name, account.name);
}

}  // namespace
