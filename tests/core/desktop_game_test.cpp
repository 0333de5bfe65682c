// A game the launcher did not start, on a real desktop (Xvfb with openbox): its window is found by the
// current executable at the start of the core and by Play, the game is followed until it ends, and the
// core's close request reaches its window.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/stored_session.hpp"
#include "core/core_loop.hpp"
#include "game_window/game_window.hpp"
#include "platform/process.hpp"
#include "storage/settings.hpp"
#include "support/desktop_session.hpp"
#include "support/release_server.hpp"
#include "util/clock.hpp"
#include "core_harness.hpp"

using namespace qb;
using namespace qb::core;
using namespace qb::test;
using nlohmann::json;

namespace {

// The stand-in game installed as the current settings' executable, started by the test (not by the
// launcher) with a window that ends it when closed.
class GameStartedElsewhere : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = storage::current_game_exe_path();
    fs::create_directories(exe_.parent_path());
    fs::copy_file(tool_path("game-standin"), exe_);
    ASSERT_TRUE(platform::make_owner_executable(exe_));
  }

  void start_game() {
    platform::ProcessSpec spec;
    spec.program = exe_;
    spec.environment.set("GAME_STANDIN_SCRIPT",
                         json{{"steps", json::array({json{{"window", "Quillbrook"}}, json{{"wait_closed", true}}})}}
                             .dump());
    auto child = platform::spawn_process(spec);
    ASSERT_TRUE(child) << child.error();
    game_.emplace(std::move(*child));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (game_window::find_game_window(exe_) != game_->id()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the game's window never showed";
      std::this_thread::sleep_for(20ms);
    }
  }

  DesktopSession desktop_;
  CoreHarness core_;  // its data root is the current settings' root
  fs::path exe_;
  std::optional<platform::ChildProcess> game_;
};

}  // namespace

TEST_F(GameStartedElsewhere, AdoptedAtStartUpFollowedAndClosedThroughTheCore) {
  start_game();
  core_.start(system_core_services());
  core_.window().wait_for("GameAlreadyRunning");
  core_.send(cmd::VerifyClient{});
  core_.window().wait_for("TaskFinished error: Закройте Minecraft перед обслуживанием файлов.");

  core_.send(cmd::CloseGame{});
  core_.window().wait_for("PlayStatus: Закрываю игру…");
  auto status = game_->wait();  // it closes by itself once its window is asked to
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  core_.window().wait_for("GameExited: Игровой процесс завершился");
  core_.send(cmd::CloseGame{});
  core_.window().wait_for("PlayStatus: Окно игры недоступно для закрытия");
  core_.close();
  EXPECT_EQ(core_.window().lines(), (std::vector<std::string>{
                                        "GameAlreadyRunning",
                                        "TaskFinished error: Закройте Minecraft перед обслуживанием файлов.",
                                        "PlayStatus: Закрываю игру…",
                                        "GameExited: Игровой процесс завершился",
                                        "PlayStatus: Окно игры недоступно для закрытия",
                                    }));
}

TEST_F(GameStartedElsewhere, PlayAdoptsAGameWindowThatShowedAfterTheStart) {
  ASSERT_TRUE(account::save_session(owl(qb::unix_time_now() + 3600), account::AccountsConfig{}));
  core_.start(system_core_services());
  core_.window().wait_for("SessionChanged Calm_Owl");
  start_game();
  core_.send(cmd::PlayGame{"play.example:25565"});
  core_.window().wait_for("GameAlreadyRunning");
  core_.send(cmd::PlayGame{"play.example:25565"});  // now followed: only brought forward
  const auto lines = core_.window().wait_for_count(3);
  EXPECT_EQ(lines, (std::vector<std::string>{"SessionChanged Calm_Owl", "GameAlreadyRunning", "GameAlreadyRunning"}));
  EXPECT_FALSE(fs::exists(core_.root() / "runtime/client/.quillbrook-player-data")) << "no install was started";
  core_.close();
  ASSERT_TRUE(game_window::close_game_window(game_->id(), exe_));
  EXPECT_TRUE(game_->wait());
}
