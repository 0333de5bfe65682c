// The accounts stand-in as a program of its own (as the demo runs it): it starts, hands out its CA
// certificate, and answers the launcher's requests with the service's logic.
#include <gtest/gtest.h>

#include "account/game_session.hpp"
#include "appearance/textures.hpp"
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

// With a texture host, the game session names the player's skin and cape there, and the launcher's
// texture fetch, pointed at that host by its port and pinned address, brings both home byte for byte.
TEST(AccountsStandInProgram, TheGameSessionsTexturesComeFromItsTextureHost) {
  qb::test::TempDir dir;
  const std::string host = "demo-textures.loopback";
  const std::string token(43, 't');
  qb::platform::ProcessSpec spec;
  spec.program = qb::test::tool_path("accounts-standin");
  spec.arguments = {"--port", "0", "--ca-out", (dir / "ca.pem").string(), "--name", "Alex_2", "--token", token,
                    "--texture-host", host, "--texture-port", "0", "--textures-out", dir.path().string(),
                    "--exit-with-stdin", "1"};
  spec.stdin_mode = qb::platform::StdioMode::Pipe;
  spec.stdout_mode = qb::platform::StdioMode::Pipe;
  auto child = qb::platform::spawn_process(spec);
  ASSERT_TRUE(child) << child.error();
  auto line = child->read_stdout_line();
  ASSERT_TRUE(line && *line && (*line)->starts_with("listening on 127.0.0.1:"));
  auto textures_line = child->read_stdout_line();
  ASSERT_TRUE(textures_line && *textures_line && (*textures_line)->starts_with("textures on 127.0.0.1:"));
  const auto texture_port = static_cast<std::uint16_t>(std::stoul((*textures_line)->substr((*textures_line)->rfind(':') + 1)));

  qb::account::AccountsConfig config;
  config.base_url = "https://" + (*line)->substr(std::string("listening on ").size());
  config.trust_anchors_pem = {qb::test::read_text(dir / "ca.pem")};
  auto session = qb::test::run_async(qb::account::request_game_session("Alex_2", token, config));
  ASSERT_TRUE(std::holds_alternative<qb::account::GameSession>(session));
  const auto& properties = std::get<qb::account::GameSession>(session).properties;

  qb::appearance::TextureConfig textures;
  textures.host = host;
  textures.port = texture_port;
  textures.trust_anchors_pem = config.trust_anchors_pem;
  textures.pinned = {qb::net::PinnedHost{host, {{boost::asio::ip::make_address("127.0.0.1"), 0}}}};
  const auto fetched = qb::test::run_async(qb::appearance::fetch_profile_textures(properties, dir / "game", textures));
  ASSERT_TRUE(fetched.skin && fetched.cape);
  EXPECT_EQ(qb::test::read_text(*fetched.skin), qb::test::read_text(dir / "skin.png"));
  EXPECT_EQ(qb::test::read_text(*fetched.cape), qb::test::read_text(dir / "cape.png"));
  EXPECT_FALSE(fetched.slim);

  child->close_stdin();
  ASSERT_TRUE(child->wait());
}

}  // namespace
