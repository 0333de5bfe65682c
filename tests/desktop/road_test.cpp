// The player's whole road on a real desktop: the launcher of the demo build (its build settings point at
// the local world) under Xvfb with openbox and trayer, the local world as scripts/run starts it (the
// release server on the dev channel's base, the accounts stand-in over HTTPS with a fresh authority),
// headless Chromium as the browser and xdotool as the player's hands. The steps share one launcher and
// one data root and run in order; each saves its screenshot.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "qb/build_config.hpp"
#include "support/browser.hpp"
#include "support/desktop_drive.hpp"
#include "support/desktop_session.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kLauncherTitle = "^Quillbrook Launcher$";
constexpr const char* kConsoleTitle = "^Консоль игры · Quillbrook$";
constexpr const char* kGameTitle = "^Quillbrook Stand-in Game$";
constexpr std::uint16_t kReleasePort = 18443;
constexpr std::uint16_t kAccountsPort = 18444;
constexpr const char* kPlayer = "Demo_Player";

// The demo build's world folder: where its extra trust anchor lives, beside the demo release key.
fs::path world_folder() { return fs::path(build::extra_trust_anchor_file).parent_path(); }

bool demo_build() {
  return !build::extra_trust_anchor_file.empty() && !build::test_public_key.empty() &&
         build::accounts_base_url == "https://127.0.0.1:" + std::to_string(kAccountsPort) &&
         fs::exists(world_folder() / "release.key");
}

// The accounts stand-in program, ended when its standard input closes.
class AccountsProgram {
 public:
  AccountsProgram() {
    platform::ProcessSpec spec;
    spec.program = tool_path("accounts-standin");
    spec.arguments = {"--port", std::to_string(kAccountsPort), "--ca-out", (world_folder() / "ca.pem").string(),
                      "--cert-out", (world_folder() / "accounts-cert.pem").string(), "--name", kPlayer,
                      "--exit-with-stdin", "1"};
    spec.stdin_mode = platform::StdioMode::Pipe;
    spec.stdout_mode = platform::StdioMode::Pipe;
    auto child = platform::spawn_process(spec);
    if (!child) throw std::runtime_error("cannot start the accounts stand-in: " + child.error());
    auto line = child->read_stdout_line();
    if (!line || !*line || !(*line)->starts_with("listening on ")) throw std::runtime_error("accounts stand-in did not start");
    child_.emplace(std::move(*child));
  }
  ~AccountsProgram() {
    if (!child_) return;
    child_->close_stdin();
    (void)child_->wait();
  }

 private:
  std::optional<platform::ChildProcess> child_;
};

class Road : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!demo_build()) return;
    dir_ = std::make_unique<TempDir>();
    session_ = std::make_unique<DesktopSession>(DesktopOptions{.tray = true});
    // The demo release: the stand-in game and preparation program and a few MiB of assets.
    const fs::path files = *dir_ / "files";
    fs::create_directories(files / "client/assets");
    fs::create_directories(files / "support");
    fs::copy_file(tool_path("game-standin"), files / "client/quillbrook-game.exe");
    fs::copy_file(tool_path("prepare-standin"), files / "support/quillbrook-prepare.exe");
    for (int i = 1; i <= 3; ++i) write_text(files / ("client/assets/pack-" + std::to_string(i) + ".bin"), std::string(1 << 20, char('a' + i)));
    key_ = ReleaseKey{world_folder() / "release.key", world_folder() / "release.pub", {}};
    build_release_tree(key_, files, *dir_ / "tree", "dev", 1);
    // A launcher release with this build's own number, so no update is offered.
    build_launcher_release(key_, tool_path("launcher-standin"), *dir_ / "tree", "dev", build::launcher_release);
    release_server_ = std::make_unique<ReleaseServer>(*dir_ / "tree", json::array(), kReleasePort);
    accounts_ = std::make_unique<AccountsProgram>();
    browser_ = std::make_unique<HeadlessChromium>(
        *dir_ / "browser", HeadlessChromium::spki_sha256_base64(read_text(world_folder() / "accounts-cert.pem")));
    write_text(root() / "runtime/client/profile/launcher-settings.txt", "release_channel=dev\nshow_game_console=true\n");
  }
  static void TearDownTestSuite() {
    launcher_.reset();
    browser_.reset();
    accounts_.reset();
    release_server_.reset();
    session_.reset();
    dir_.reset();
  }
  void SetUp() override {
    if (!demo_build()) GTEST_SKIP() << "not the desktop preset's build (scripts/test builds it)";
    ASSERT_TRUE(session_);
  }

  static fs::path root() { return *dir_ / "root"; }
  static fs::path channel() { return root() / "runtime/client/dev-channel"; }

  static std::vector<std::pair<std::string, std::string>> env() {
    const json script = {
        {"record", (*dir_ / "game-record.json").string()},
        {"steps", json::array({json{{"log", "Quillbrook stand-in game starting"}}, json{{"log", "loading screen shown"}},
                               json{{"log", "core-ready"}}, json{{"log", "world renderer ready"}},
                               json{{"window", "Quillbrook Stand-in Game"}}, json{{"log", "first frame after 16 ms"}},
                               json{{"wait_file", (*dir_ / "game-may-end").string()}}, json{{"exit", 0}}})}};
    return {{"QUILLBROOK_ROOT", root().string()},
            {"LOCALAPPDATA", (*dir_ / "local").string()},
            {"HOME", (*dir_ / "home").string()},
            {"XDG_DATA_HOME", (*dir_ / "home/.local/share").string()},
            {"DISPLAY", session_->display()},
            {"BROWSER", browser_->browser_variable()},
            {"GAME_STANDIN_SCRIPT", script.dump()},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  }

  // The window with the title once shown and its picture standing still.
  static std::uint64_t settled_window(const char* title) {
    std::uint64_t id = 0;
    EXPECT_TRUE(wait_until([&] {
      const auto ids = find_windows(title, true);
      if (ids.empty()) return false;
      id = ids.front();
      return true;
    }, 30s)) << title;
    Screenshot last;
    EXPECT_TRUE(wait_until([&] {
      auto shot = take_screenshot();
      const bool still = shot == last;
      last = std::move(shot);
      return still;
    }));
    return id;
  }
  static WindowGeometry launcher_geometry() {
    const auto ids = find_windows(kLauncherTitle, true);
    if (ids.empty()) return {};
    return window_geometry(ids.front()).value_or(WindowGeometry{});
  }
  static void click_in_launcher(int x, int y) {
    const auto g = launcher_geometry();
    xdotool({"mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "1"});
  }
  // The launcher's saved session, somewhere in its local data folder.
  static bool saved_session_exists() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(*dir_ / "local", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == "launcher-session.dpapi") return true;
    return false;
  }
  static Screenshot shot(const std::string& name) { return take_screenshot(screenshot_path("road-" + name)); }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<DesktopSession> session_;
  static ReleaseKey key_;
  static std::unique_ptr<ReleaseServer> release_server_;
  static std::unique_ptr<AccountsProgram> accounts_;
  static std::unique_ptr<HeadlessChromium> browser_;
  static std::unique_ptr<LauncherProcess> launcher_;
};

std::unique_ptr<TempDir> Road::dir_;
std::unique_ptr<DesktopSession> Road::session_;
ReleaseKey Road::key_;
std::unique_ptr<ReleaseServer> Road::release_server_;
std::unique_ptr<AccountsProgram> Road::accounts_;
std::unique_ptr<HeadlessChromium> Road::browser_;
std::unique_ptr<LauncherProcess> Road::launcher_;

TEST_F(Road, HomeScreenSignedOut) {
  launcher_ = std::make_unique<LauncherProcess>(std::vector<std::string>{}, env());
  const auto id = settled_window(kLauncherTitle);
  ASSERT_NE(id, 0u);
  shot("1-home-signed-out");
  EXPECT_FALSE(fs::exists(channel() / "client/quillbrook-game.exe"));
}

TEST_F(Road, SignInThroughTheBrowserShowsThePlayer) {
  ASSERT_TRUE(launcher_);
  const auto before = shot("2-before-sign-in");
  click_in_launcher(580 - 40, 405 - 45);  // "Войти через браузер"
  // The browser posts the ticket, the stand-in confirms it, the poll brings the session home.
  const bool signed_in = wait_until([&] { return saved_session_exists(); }, 30s);
  if (!signed_in) shot("2-sign-in-not-finished");
  ASSERT_TRUE(signed_in) << "no saved session";
  settled_window(kLauncherTitle);
  const auto after = shot("2-signed-in");
  EXPECT_FALSE(after == before);
}

}  // namespace
}  // namespace qb::test
