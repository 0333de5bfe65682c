// The bridge's session answers as the core wires them: the stand-in game greets with SESSION, the
// launch's bridge asks the accounts stand-in for a fresh game session with the held session, and the
// game reads the three keys of that reply, or null when the service refuses the held session.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/core_services.hpp"
#include "integration/tasks.hpp"
#include "launch_fixture.hpp"
#include "support/accounts_stand_in.hpp"

namespace qb::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST_F(LaunchFixture, SessionGreetingIsAnsweredThroughTheAccountsService) {
  standin::TestCa ca;
  AccountsStandIn service(ca);
  StandInAccount account;
  account.name = "Calm_Owl";
  service.serve_browser_sign_in(account);

  core::CoreConfig core_config;
  core_config.sign_in.accounts.base_url = "https://127.0.0.1:" + std::to_string(service.port());
  core_config.sign_in.accounts.trust_anchors_pem = {ca.certificate_pem()};
  core_config.sign_in.accounts.connect_timeout = 2s;
  core_config.sign_in.accounts.request_timeout = 5s;
  core_config.launch = config();
  const core::CoreServices services = core::system_core_services(core_config);
  const core::CoreExecutors executors{runtime_.executor(), integration::default_blocking_executor()};

  struct Case {
    std::string held_token;
    std::string answer;
  };
  const Case cases[] = {
      {account.token, R"(reply {"access_token":"game-token","name":"Calm_Owl","uuid":"0123456789abcdef0123456789abcdef"})"},
      {std::string(43, 'x'), "reply null"},  // the service answers 401 for a token it does not know
  };
  for (const auto& c : cases) {
    fs::remove(game_events_path_);
    auto req = request(json::array({json{{"bridge", "SESSION"}}, json{{"close_bridge", true}}, json{{"exit", 0}}}));
    req.stored_session = {"Calm_Owl", c.held_token};
    const std::size_t exits = EventLog::count<core::ev::GameExited>(log_.events());
    auto launched = runtime_.run(services.launch_game(std::move(req), executors));
    ASSERT_TRUE(launched) << launched.error();
    started_.push_back(running_game_.load());
    ASSERT_TRUE(log_.wait_until([&](const auto& events) { return EventLog::count<core::ev::GameExited>(events) > exits; }));
    EXPECT_EQ(game_events(), std::vector<std::string>{c.answer});
  }
  const auto asked = service.requests_to("launcher/game");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].header("authorization"), "Bearer " + account.token);
  // A refused session is no failure of the connection.
  for (const auto& s : log_.texts<core::ev::OverlayStatus>()) EXPECT_FALSE(s.starts_with("Связь")) << s;
}

}  // namespace
}  // namespace qb::test
