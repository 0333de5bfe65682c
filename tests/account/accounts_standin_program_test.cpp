// The accounts stand-in as a program of its own (as the demo runs it): it starts, hands out its CA
// certificate, and answers the launcher's requests with the service's logic.
#include <gtest/gtest.h>

#include "account/game_session.hpp"
#include "platform/process.hpp"
#include "support/async_run.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

TEST(AccountsStandInProgram, ServesTheGameSessionOfItsAccount) {
  qb::test::TempDir dir;
  const std::string token(43, 'p');
  qb::platform::ProcessSpec spec;
  spec.program = qb::test::tool_path("accounts-standin");
  spec.arguments = {"--port", "0", "--ca-out", (dir / "ca.pem").string(), "--name", "Alex_2",
                    "--token", token, "--exit-with-stdin", "1"};
  spec.stdin_mode = qb::platform::StdioMode::Pipe;  // it ends when this closes
  spec.stdout_mode = qb::platform::StdioMode::Pipe;
  auto child = qb::platform::spawn_process(spec);
  ASSERT_TRUE(child) << child.error();
  auto line = child->read_stdout_line();
  ASSERT_TRUE(line && *line && (*line)->starts_with("listening on 127.0.0.1:"));

  qb::account::AccountsConfig config;
  config.base_url = "https://" + (*line)->substr(std::string("listening on ").size());
  config.trust_anchors_pem = {qb::test::read_text(dir / "ca.pem")};
  auto session = qb::test::run_async(qb::account::request_game_session("Alex_2", token, config));
  ASSERT_TRUE(std::holds_alternative<qb::account::GameSession>(session));
  EXPECT_EQ(std::get<qb::account::GameSession>(session).name, "Alex_2");
  auto stale = qb::test::run_async(qb::account::request_game_session("Alex_2", std::string(43, 'q'), config));
  EXPECT_TRUE(std::holds_alternative<qb::account::GameSessionUnauthorized>(stale));

  child->close_stdin();
  auto ended = child->wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->success());
}

}  // namespace
