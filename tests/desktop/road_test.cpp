// The player's whole road on a real desktop: the launcher of the demo build (its build settings point at
// the local world) under Xvfb with openbox and trayer, the local world as scripts/run starts it (the
// release server on the dev channel's base, the accounts stand-in over HTTPS with a fresh authority),
// headless Chromium as the browser and xdotool as the player's hands. The steps share one launcher and
// one data root and run in order; each saves its screenshot.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "qb/build_config.hpp"
#include "storage/player_data.hpp"
#include "support/browser.hpp"
#include "support/desktop_drive.hpp"
#include "support/desktop_session.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"
#include "util/sha.hpp"

namespace qb::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kLauncherTitle = "^Quillbrook Launcher$";
constexpr const char* kInstallTitle = "^Установка Quillbrook$";
constexpr const char* kFolderPickerTitle = "^Выберите папку для файлов Minecraft и настроек Quillbrook$";
constexpr const char* kQuestionTitle = "^Quillbrook Launcher$";  // the uninstaller's questions
constexpr const char* kConsoleTitle = "^Консоль игры · Quillbrook$";
constexpr const char* kGameTitle = "^Quillbrook Stand-in Game$";
constexpr std::uint16_t kReleasePort = 18443;
constexpr std::uint16_t kAccountsPort = 18444;
constexpr const char* kPlayer = "Demo_Player";

// The demo build's world folder: where its extra trust anchor lives, beside the demo release key.
fs::path world_folder() { return fs::path(build::extra_trust_anchor_file).parent_path(); }

bool demo_build() {
  return !build::extra_trust_anchor_file.empty() && !build::test_public_key.empty() && build::texture_port != 0 &&
         build::accounts_base_url == "https://127.0.0.1:" + std::to_string(kAccountsPort) &&
         fs::exists(world_folder() / "release.key");
}

// The accounts stand-in program with the texture host the demo build's settings name (the player's
// skin and cape, written into `textures` as served), ended when its standard input closes.
class AccountsProgram {
 public:
  // With a release tree it also serves that tree's public releases, as the project host does.
  explicit AccountsProgram(const fs::path& textures, const fs::path& releases = {}) {
    platform::ProcessSpec spec;
    spec.program = tool_path("accounts-standin");
    spec.arguments = {"--port", std::to_string(kAccountsPort), "--ca-out", (world_folder() / "ca.pem").string(),
                      "--cert-out", (world_folder() / "accounts-cert.pem").string(), "--name", kPlayer,
                      "--texture-host", std::string(build::texture_host), "--texture-port",
                      std::to_string(build::texture_port), "--textures-out", textures.string(),
                      "--exit-with-stdin", "1"};
    if (!releases.empty()) spec.arguments.insert(spec.arguments.end(), {"--releases", releases.string()});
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
  // A world that does not start fails the test: an exception (or a fatal failure) in the suite's set-up
  // would make the framework skip the test, and a skipped road counts as passed.
  static void SetUpTestSuite() {
    if (!demo_build()) return;
    try {
      start_world();
    } catch (const std::exception& e) {
      world_error_ = e.what();
    }
  }
  static void start_world() {
    dir_ = std::make_unique<TempDir>();
    session_ = std::make_unique<DesktopSession>(DesktopOptions{.tray = true});
    // The demo release: the release's required files with the stand-in game and preparation program,
    // two of them a few MiB so the install's progress is seen.
    const fs::path files = *dir_ / "files";
    for (const auto& [path, content] : client_release_contents()) write_text(files / path, content);
    fs::copy_file(tool_path("game-standin"), files / "client/quillbrook-game.exe", fs::copy_options::overwrite_existing);
    write_text(files / "client/dxcompiler.dll", std::string(3 << 20, 'd'));
    write_text(files / "support/exporter-sources.zip", std::string(2 << 20, 'z'));
    key_ = ReleaseKey{world_folder() / "release.key", world_folder() / "release.pub", {}};
    build_release_tree(key_, files, *dir_ / "tree", "dev", 1);
    // The dev channel's launcher release is this build at its own release number, as in the demo: the
    // demo build belongs to the dev channel, so the start-up check takes it as current and says nothing
    // (the update step publishes a newer one). A release holds at most 64 MiB: the launcher without its
    // debugging sections.
    fs::create_directories(*dir_ / "own");
    if (run_tool({"strip", "-o", own_release().string(), launcher_executable().string()}).exit_code != 0)
      throw std::runtime_error("cannot strip the launcher");
    build_launcher_release(key_, own_release(), *dir_ / "tree", "dev", build::launcher_release);
    release_server_ = std::make_unique<ReleaseServer>(*dir_ / "tree", json::array(), kReleasePort);
    fs::create_directories(*dir_ / "textures");
    accounts_ = std::make_unique<AccountsProgram>(*dir_ / "textures");
    browser_ = std::make_unique<HeadlessChromium>(
        *dir_ / "browser", HeadlessChromium::spki_sha256_base64(read_text(world_folder() / "accounts-cert.pem")));
    // The player's own skin file (the picture the texture host serves for the player) is the custom
    // skin: the profile screen shows its face.
    write_text(root() / "runtime/client/profile/launcher-settings.txt",
               "release_channel=dev\nshow_game_console=true\ncustom_skin=" + (*dir_ / "textures/skin.png").string() + "\n");
    // The player's copy of the launcher: the update replaces this one, never the build's own.
    fs::create_directories(*dir_ / "bin");
    fs::copy_file(launcher_executable(), launcher_copy());
    fs::permissions(launcher_copy(), fs::perms::owner_all);
  }
  static void TearDownTestSuite() {
    if (!dir_) return;  // not the demo build: nothing was started
    launcher_.reset();
    // A launcher restarted by the update is not our child: ended by its process id.
    for (const int pid : copies_running()) ::kill(pid, SIGKILL);
    for (const int pid : copies_running({}, installed_launcher())) ::kill(pid, SIGKILL);
    browser_.reset();
    accounts_.reset();
    release_server_.reset();
    session_.reset();
    dir_.reset();
  }
  void SetUp() override {
    if (!demo_build()) GTEST_SKIP() << "not the desktop preset's build (scripts/test builds it)";
    ASSERT_TRUE(world_error_.empty()) << "the local world did not start: " << world_error_;
    ASSERT_TRUE(session_);
  }

  static fs::path root() { return *dir_ / "root"; }
  static fs::path own_release() { return *dir_ / "own/quillbrook-launcher"; }
  static fs::path launcher_copy() { return *dir_ / "bin/quillbrook-launcher"; }
  static void start_launcher() { launcher_ = std::make_unique<LauncherProcess>(std::vector<std::string>{}, env(), launcher_copy()); }

  // The processes running the player's copy (or another launcher file), with their arguments.
  static std::vector<int> copies_running(const std::string& argument = {}, const fs::path& executable = launcher_copy()) {
    std::vector<int> pids;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code link_ec;
      if (fs::read_symlink(it->path() / "exe", link_ec) != executable) continue;
      std::ifstream in(it->path() / "cmdline", std::ios::binary);
      const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (argument.empty() || cmdline.find(std::string(1, '\0') + argument) != std::string::npos)
        pids.push_back(std::stoi(name));
    }
    return pids;
  }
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
  static std::uint64_t settled_window(const char* title) { return wait_for_settled_window(title, 30s); }
  static WindowGeometry launcher_geometry(const char* title = kLauncherTitle) {
    const auto ids = find_windows(title, true);
    if (ids.empty()) return {};
    return window_geometry(ids.front()).value_or(WindowGeometry{});
  }
  static void click_in_launcher(int x, int y, const char* title = kLauncherTitle) {
    const auto g = launcher_geometry(title);
    xdotool({"mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "1"});
  }
  // The player's environment without QUILLBROOK_ROOT: the launcher finds its data root itself, as an
  // installed launcher does.
  static std::vector<std::pair<std::string, std::string>> player_env() {
    auto all = env();
    std::erase_if(all, [](const auto& entry) { return entry.first == "QUILLBROOK_ROOT"; });
    return all;
  }
  // The folder the player installs into, and where the registration lives.
  static fs::path install_folder() { return *dir_ / "home/Games/Quillbrook"; }
  static fs::path installed_launcher() { return install_folder() / "QuillbrookLauncher.exe"; }
  static fs::path data_home() { return *dir_ / "home/.local/share"; }
  static fs::path data_location() { return *dir_ / "local/Quillbrook/data-location.json"; }
  // The launcher's saved session, somewhere in its local data folder.
  static bool saved_session_exists() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(*dir_ / "local", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == "launcher-session.dpapi") return true;
    return false;
  }
  // The served path of the biggest release file (files are served by their SHA-256).
  static std::string big_file_path() { return channel_prefix("dev") + "files/" + sha256_hex(read_text(*dir_ / "files/client/dxcompiler.dll")); }
  // The launcher's error records so far.
  static std::size_t launcher_errors() {
    std::ifstream in(root() / "runtime/client/reports/launcher-events.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("\"launcher_error\"") != std::string::npos;
    return n;
  }
  static Screenshot shot(const std::string& name) { return take_screenshot(screenshot_path("road-" + name)); }

  // The steps of the road, in order; each leaves its screenshot.
 public:
  void home_screen_signed_out();
  void sign_in_through_the_browser_shows_the_player();
  void corrupted_file_is_refused_and_nothing_placed();
  void play_installs_the_client_and_starts_the_game();
  void game_exit_writes_the_run_record_and_playtime();
  void update_replaces_the_launcher_and_starts_it_again();
  void accounts_service_down_is_said_and_the_launcher_stays_usable();
  void install_into_a_chosen_folder_registers_it();
  void uninstall_removes_the_folder_and_nothing_else();

 protected:

  static std::string world_error_;
  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<DesktopSession> session_;
  static ReleaseKey key_;
  static std::unique_ptr<ReleaseServer> release_server_;
  static std::unique_ptr<AccountsProgram> accounts_;
  static std::unique_ptr<HeadlessChromium> browser_;
  static std::unique_ptr<LauncherProcess> launcher_;
};

std::string Road::world_error_;
std::unique_ptr<TempDir> Road::dir_;
std::unique_ptr<DesktopSession> Road::session_;
ReleaseKey Road::key_;
std::unique_ptr<ReleaseServer> Road::release_server_;
std::unique_ptr<AccountsProgram> Road::accounts_;
std::unique_ptr<HeadlessChromium> Road::browser_;
std::unique_ptr<LauncherProcess> Road::launcher_;

void Road::home_screen_signed_out() {
  start_launcher();
  // The start-up update check asks for the dev channel's launcher manifest and finds the launcher
  // current: nothing is said, so the first screen is clean.
  EXPECT_TRUE(wait_until([] {
    for (const auto& request : release_server_->requests())
      if (request.path == channel_prefix("dev") + "launcher-linux-x64.json") return true;
    return false;
  }, 30s)) << "no start-up update check";
  const auto id = settled_window(kLauncherTitle);
  ASSERT_NE(id, 0u);
  shot("1-home-signed-out");
  EXPECT_EQ(launcher_errors(), 0u) << read_text(root() / "runtime/client/reports/launcher-events.log");
  EXPECT_FALSE(fs::exists(channel() / "client/quillbrook-game.exe"));
}

void Road::sign_in_through_the_browser_shows_the_player() {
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
  // The profile screen: the player's name and the face of the player's skin (the settings name the
  // skin file the texture host serves for the player), its 8 × 8 pixels drawn 8 times larger at
  // (43, 84) inside the content block, the hat layer's band over the first row.
  click_in_launcher(645, 39);  // "Профиль"
  EXPECT_TRUE(wait_until([&] { return !(take_screenshot() == after); }));
  settled_window(kLauncherTitle);
  const auto profile = shot("2-profile");
  const auto g = launcher_geometry();
  const int face_x = g.x + (1200 - 850) / 2 + 43;
  const int face_y = g.y + 99 + 70 + 84;
  const auto cell = [&](int column, int row) { return profile.at(face_x + column * 8 + 4, face_y + row * 8 + 4); };
  EXPECT_EQ(cell(0, 0), (Screenshot::Rgb{0x1E, 0x3C, 0x8C})) << "the hat's band";
  EXPECT_EQ(cell(0, 1), (Screenshot::Rgb{0xC8, 0x50, 0x1E})) << "hair";
  EXPECT_EQ(cell(1, 4), (Screenshot::Rgb{0xFF, 0xFF, 0xFF})) << "the white of an eye";
  EXPECT_EQ(cell(2, 4), (Screenshot::Rgb{0x28, 0x50, 0xC8})) << "an eye";
  EXPECT_EQ(cell(3, 6), (Screenshot::Rgb{0x8C, 0x3C, 0x32})) << "the mouth";
  EXPECT_EQ(cell(3, 3), (Screenshot::Rgb{0xE0, 0xA8, 0x78})) << "skin";
  click_in_launcher(472 - 40, 39);  // "Главная"
  settled_window(kLauncherTitle);
}

// The files of the run folders below the channel with this name.
std::vector<fs::path> run_files(const fs::path& channel, const std::string& name) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(channel / "logs/runs", ec), end; !ec && it != end; it.increment(ec))
    if (fs::exists(it->path() / name)) found.push_back(it->path() / name);
  return found;
}

void Road::corrupted_file_is_refused_and_nothing_placed() {
  ASSERT_TRUE(launcher_);
  release_server_->set_script(json::array({json{{"path", big_file_path()}, {"corrupt", true}}}));
  const std::size_t errors = launcher_errors();
  click_in_launcher(1200 - 173, 710 - 59);  // "ИГРАТЬ"
  ASSERT_TRUE(wait_until([&] { return launcher_errors() > errors; }, 60s)) << "the install did not fail";
  EXPECT_FALSE(fs::exists(channel() / "client/dxcompiler.dll"));
  EXPECT_FALSE(fs::exists(channel() / "client/quillbrook-game.exe"));
  EXPECT_TRUE(find_windows(kGameTitle, false).empty());
  settled_window(kLauncherTitle);
  shot("3-corrupted-file-refused");
  release_server_->set_script(json::array());
}

void Road::play_installs_the_client_and_starts_the_game() {
  ASSERT_TRUE(launcher_);
  // The first answer for the biggest file breaks off after 1 MiB (the download resumes from there);
  // each answer is held back a little, so the install's progress stays on screen long enough to be seen.
  release_server_->set_script(json::array({json{{"path", big_file_path()}, {"range", "none"}, {"close_after", 1 << 20},
                                                {"times", 1}},
                                           json{{"delay_ms", 350}}}));
  // The refused install before this one asked for files too: only the requests after these count.
  const auto asset_requests = [&] {
    std::size_t n = 0;
    for (const auto& request : release_server_->requests()) n += request.path.find("/files/") != std::string::npos;
    return n;
  };
  const std::size_t assets_before = asset_requests();
  const std::string big_name = big_file_path().substr(big_file_path().rfind('/'));
  const std::size_t big_before = release_server_->requests_for(big_name).size();
  click_in_launcher(1200 - 173, 710 - 59);  // "ИГРАТЬ"
  const bool installing = wait_until([&] { return asset_requests() > assets_before; }, 30s);
  shot("3-installing");
  EXPECT_TRUE(installing) << "no asset was asked for";
  // The pace and the break stay until this install has asked for the biggest file (and been broken
  // off) once.
  EXPECT_TRUE(wait_until([&] { return release_server_->requests_for(big_name).size() > big_before; }, 60s));
  release_server_->set_script(json::array());
  // The stand-in game starts with its session, reports its stages and opens its window.
  const auto game = settled_window(kGameTitle);
  ASSERT_NE(game, 0u);
  EXPECT_TRUE(fs::exists(channel() / "client/quillbrook-game.exe"));
  EXPECT_EQ(read_text(channel() / "client/dxcompiler.dll"), read_text(*dir_ / "files/client/dxcompiler.dll"));
  bool resumed = false;
  std::string ranges;
  for (const auto& request : release_server_->requests_for(big_name)) {
    resumed = resumed || (request.range && request.range->starts_with("bytes=") && !request.range->starts_with("bytes=0-"));
    ranges += " [" + request.range.value_or("no range") + " -> " + std::to_string(request.status) + "]";
  }
  EXPECT_TRUE(resumed) << "the broken download was not resumed from where it broke:" << ranges;
  // The game was handed the player's skin and cape from the texture host, kept in the game folder's
  // texture cache.
  ASSERT_TRUE(wait_until([&] { return fs::exists(*dir_ / "game-record.json"); })) << "the game recorded nothing";
  const auto given = json::parse(read_text(*dir_ / "game-record.json"))["env"];
  for (const auto& [variable, served] : {std::pair{"TESSARK_OFFLINE_SKIN", "skin.png"}, std::pair{"TESSARK_OFFLINE_CAPE", "cape.png"}}) {
    SCOPED_TRACE(variable);
    ASSERT_TRUE(given.contains(variable)) << given.dump();
    const fs::path file = given[variable].get<std::string>();
    EXPECT_NE(file.string().find("/profile/game/assets/skins/"), std::string::npos) << file;
    EXPECT_EQ(read_text(file), read_text(*dir_ / "textures" / served));
  }
  EXPECT_EQ(given.value("TESSARK_OFFLINE_SKIN_MODEL", ""), "classic") << given.dump();
  // The console shows the game's log.
  EXPECT_TRUE(wait_until([] { return !find_windows(kConsoleTitle, true).empty(); }, 30s)) << "no console window";
  EXPECT_TRUE(wait_until([] { return !run_files(channel(), "game-client.log").empty(); }));
  const auto logs = run_files(channel(), "game-client.log");
  if (!logs.empty()) {
    EXPECT_TRUE(wait_until([&] { return read_text(logs.front()).find("world renderer ready") != std::string::npos; }));
  }
  // The launcher comes to the front for its screenshot: the playing state ("Закрыть игру").
  const auto launcher = find_windows(kLauncherTitle, true);
  ASSERT_FALSE(launcher.empty());
  xdotool({"windowactivate", "--sync", std::to_string(launcher.front())});
  settled_window(kLauncherTitle);
  shot("3-playing");
  const auto consoles = find_windows(kConsoleTitle, true);
  if (!consoles.empty()) {
    xdotool({"windowactivate", "--sync", std::to_string(consoles.front())});
    settled_window(kConsoleTitle);
    shot("3-console");
  }
}

void Road::game_exit_writes_the_run_record_and_playtime() {
  ASSERT_TRUE(launcher_);
  ASSERT_FALSE(find_windows(kGameTitle, true).empty()) << "the game is not running";
  write_text(*dir_ / "game-may-end", "");
  EXPECT_TRUE(wait_until([] { return find_windows(kGameTitle, false).empty(); }, 30s));
  ASSERT_TRUE(wait_until([] { return !run_files(channel(), "game-exit.json").empty(); }, 30s));
  const auto record = json::parse(read_text(run_files(channel(), "game-exit.json").front()));
  EXPECT_EQ(record["event"], "game_exit");
  EXPECT_EQ(record["exit_code"], 0);
  ASSERT_TRUE(wait_until([] { return fs::exists(channel() / "profile/playtime.txt"); }));
  EXPECT_GE(std::stoull(read_text(channel() / "profile/playtime.txt")), record["duration_seconds"].get<std::uint64_t>());
  const auto launcher = find_windows(kLauncherTitle, true);
  ASSERT_FALSE(launcher.empty());
  xdotool({"windowactivate", "--sync", std::to_string(launcher.front())});
  settled_window(kLauncherTitle);
  shot("4-game-ended");
  // The player closes the console; the launcher beneath is drawn again and still answers.
  const auto consoles = find_windows(kConsoleTitle, true);
  ASSERT_FALSE(consoles.empty()) << "the console closed with the game";
  xdotool({"windowactivate", "--sync", std::to_string(consoles.front())});
  const auto g = window_geometry(consoles.front());
  ASSERT_TRUE(g);
  xdotool({"mousemove", std::to_string(g->x + g->width - 75), std::to_string(g->y + 37), "click", "1"});  // "Закрыть"
  EXPECT_TRUE(wait_until([] { return find_windows(kConsoleTitle, false).empty(); }));
  settled_window(kLauncherTitle);
  const auto before = shot("4-console-closed");
  click_in_launcher(765, 39);  // "Настройки"
  EXPECT_TRUE(wait_until([&] { return !(take_screenshot() == before); })) << "the launcher no longer answers";
  click_in_launcher(472 - 40, 39);  // "Главная"
  settled_window(kLauncherTitle);
}

void Road::update_replaces_the_launcher_and_starts_it_again() {
  ASSERT_TRUE(launcher_);
  // A newer launcher release: this launcher without its debugging sections, so the replaced file is told
  // apart from the running one.
  const fs::path newer = own_release();
  build_launcher_release(key_, newer, *dir_ / "tree", "dev", build::launcher_release + 1);
  // The player closes the launcher and starts it again: the start-up check finds the release.
  click_in_launcher(1200 - 33, 37);  // the close button
  ASSERT_EQ(launcher_->wait_exit(30s), 0);
  start_launcher();
  EXPECT_TRUE(wait_until([] { return !copies_running("--after-update").empty(); }, 60s)) << "no restart after the update";
  EXPECT_EQ(read_text(launcher_copy()), read_text(newer));
  EXPECT_EQ(launcher_->wait_exit(30s), 0);
  settled_window(kLauncherTitle);
  shot("5-after-update");
}

void Road::accounts_service_down_is_said_and_the_launcher_stays_usable() {
  const auto running = copies_running("--after-update");
  ASSERT_FALSE(running.empty()) << "no launcher after the update";
  accounts_.reset();
  const std::size_t errors = launcher_errors();
  click_in_launcher(1200 - 173, 710 - 59);  // "ИГРАТЬ": the game session needs the accounts service
  EXPECT_TRUE(wait_until([&] { return launcher_errors() > errors; }, 60s)) << "no failure recorded";
  EXPECT_TRUE(find_windows(kGameTitle, false).empty());
  settled_window(kLauncherTitle);
  shot("7-accounts-down");
  // Still answering the player: the settings screen opens.
  const auto before = take_screenshot();
  click_in_launcher(760 - 40 + 45, 84 - 45);  // "Настройки"
  EXPECT_TRUE(wait_until([&] { return !(take_screenshot() == before); }));
  settled_window(kLauncherTitle);
  shot("7-settings-while-accounts-down");
  EXPECT_EQ(copies_running("--after-update"), running);
}

void Road::install_into_a_chosen_folder_registers_it() {
  // The public release (the client and this launcher), served by the project host as the public channel
  // is; the accounts stand-in comes back with it.
  build_release_tree(key_, *dir_ / "files", *dir_ / "tree", "public", 1);
  build_launcher_release(key_, launcher_copy(), *dir_ / "tree", "public", build::launcher_release + 1);
  accounts_ = std::make_unique<AccountsProgram>(*dir_ / "textures", *dir_ / "tree");
  fs::create_directories(install_folder());  // the empty folder the player made for the game
  // The player closes the launcher and starts it without the demo's data root: outside a managed data
  // root it shows the install screen.
  click_in_launcher(1200 - 33, 37);  // the close button
  ASSERT_TRUE(wait_until([] { return copies_running().empty(); }, 30s)) << "the launcher did not close";
  launcher_ = std::make_unique<LauncherProcess>(std::vector<std::string>{}, player_env(), launcher_copy());
  ASSERT_NE(settled_window(kInstallTitle), 0u) << "no install screen";
  shot("6-install-screen");
  // "Выбрать папку…": the folder picker; the player types the folder's path and takes it.
  click_in_launcher(365 + 81, 205 + 200, kInstallTitle);
  const auto picker = settled_window(kFolderPickerTitle);
  ASSERT_NE(picker, 0u) << "no folder picker";
  shot("6-folder-picker");
  xdotool({"windowactivate", "--sync", std::to_string(picker)});
  // It opens on the recent files, where a typed path only searches: first the home folder.
  xdotool({"mousemove", "--window", std::to_string(picker), "57", "59", "click", "1"});  // "Home"
  settled_window(kFolderPickerTitle);
  xdotool({"key", "--clearmodifiers", "ctrl+l"});
  xdotool({"type", "--delay", "15", install_folder().string() + "/"});
  shot("6-folder-typed");
  xdotool({"key", "Return"});  // takes the typed folder
  const bool picked = wait_until([] { return find_windows(kFolderPickerTitle, true).empty(); });
  if (!picked) shot("6-folder-picker-stayed");
  ASSERT_TRUE(picked) << "the picker stayed";
  settled_window(kInstallTitle);
  shot("6-folder-chosen");
  click_in_launcher(365 + 174 + 72, 205 + 200, kInstallTitle);  // "Установить"
  // The launcher, the client and the registration; the window leaves the install screen, and the
  // update check it held back hands over to the installed launcher, which starts with --after-update.
  const bool installed = wait_until([] { return !copies_running("--after-update", installed_launcher()).empty(); }, 120s);
  if (!installed) shot("6-install-not-finished");
  ASSERT_TRUE(installed) << "the installed launcher did not start";
  EXPECT_EQ(launcher_->wait_exit(30s), 0);
  settled_window(kLauncherTitle);
  shot("6-installed");
  EXPECT_EQ(read_text(installed_launcher()), read_text(launcher_copy()));
  EXPECT_EQ(read_text(install_folder() / "Uninstall-Quillbrook.exe"), read_text(launcher_copy()));
  EXPECT_TRUE(storage::has_player_data_marker(install_folder() / "runtime/client"));
  EXPECT_EQ(read_text(install_folder() / "runtime/client/client/dxcompiler.dll"), read_text(*dir_ / "files/client/dxcompiler.dll"));
  EXPECT_NE(read_text(data_location()).find(install_folder().string()), std::string::npos);
  ASSERT_TRUE(fs::exists(data_home() / "quillbrook/registration.json"));
  EXPECT_NE(read_text(data_home() / "quillbrook/registration.json").find("Uninstall-Quillbrook.exe"), std::string::npos);
  EXPECT_TRUE(fs::exists(data_home() / "applications/quillbrook.desktop"));
}

void Road::uninstall_removes_the_folder_and_nothing_else() {
  // The player closes the installed launcher, then starts the uninstaller the registration names.
  click_in_launcher(1200 - 33, 37);
  ASSERT_TRUE(wait_until([] { return copies_running({}, installed_launcher()).empty(); }, 30s)) << "the launcher did not close";
  ASSERT_TRUE(wait_until([] { return find_windows(kLauncherTitle, false).empty(); })) << "the launcher's window stayed";
  LauncherProcess uninstaller({"--uninstall"}, player_env(), install_folder() / "Uninstall-Quillbrook.exe");
  // Two questions: remove the installation (yes), remove the account data too (no); the dialog's
  // buttons share its bottom row, "Нет" on the left and "Да" on the right.
  for (const bool yes : {true, false}) {
    const auto question = settled_window(kQuestionTitle);
    ASSERT_NE(question, 0u) << "no question";
    shot(yes ? "6-uninstall-question-1" : "6-uninstall-question-2");
    const auto g = window_geometry(question);
    ASSERT_TRUE(g);
    xdotool({"mousemove", "--window", std::to_string(question), std::to_string(g->width * (yes ? 3 : 1) / 4),
             std::to_string(g->height - 17), "click", "1"});
    const bool answered = wait_until([&] {
      for (const auto id : find_windows(kQuestionTitle, true))
        if (id == question) return false;
      return true;
    });
    if (!answered) shot("6-uninstall-question-stayed");
    ASSERT_TRUE(answered) << "the question stayed";
  }
  EXPECT_EQ(uninstaller.wait_exit(30s), 0);
  EXPECT_TRUE(wait_until([] { return !fs::exists(install_folder()); }, 30s)) << "the install folder is still there";
  EXPECT_FALSE(fs::exists(data_home() / "quillbrook/registration.json"));
  EXPECT_FALSE(fs::exists(data_home() / "applications/quillbrook.desktop"));
  EXPECT_FALSE(fs::exists(data_location()));
  // Nothing outside the folder: the folder it was made in, the player's launcher copy, the account data
  // kept by the "no", the earlier data root and the release tree.
  EXPECT_TRUE(fs::is_directory(install_folder().parent_path()));
  EXPECT_TRUE(fs::exists(launcher_copy()));
  EXPECT_TRUE(saved_session_exists());
  EXPECT_TRUE(fs::exists(channel() / "client/quillbrook-game.exe"));
  EXPECT_TRUE(fs::exists(*dir_ / "tree") && fs::exists(*dir_ / "files/client/dxcompiler.dll"));
  shot("6-uninstalled");
}

// One test: the steps share the launcher, its data and the world, and each needs the one before it.
TEST_F(Road, WalksThePlayersRoad) {
  const std::pair<const char*, void (Road::*)()> steps[] = {
      {"HomeScreenSignedOut", &Road::home_screen_signed_out},
      {"SignInThroughTheBrowserShowsThePlayer", &Road::sign_in_through_the_browser_shows_the_player},
      {"CorruptedFileIsRefusedAndNothingPlaced", &Road::corrupted_file_is_refused_and_nothing_placed},
      {"PlayInstallsTheClientAndStartsTheGame", &Road::play_installs_the_client_and_starts_the_game},
      {"GameExitWritesTheRunRecordAndPlaytime", &Road::game_exit_writes_the_run_record_and_playtime},
      {"UpdateReplacesTheLauncherAndStartsItAgain", &Road::update_replaces_the_launcher_and_starts_it_again},
      {"AccountsServiceDownIsSaidAndTheLauncherStaysUsable", &Road::accounts_service_down_is_said_and_the_launcher_stays_usable},
      {"InstallIntoAChosenFolderRegistersIt", &Road::install_into_a_chosen_folder_registers_it},
      {"UninstallRemovesTheFolderAndNothingElse", &Road::uninstall_removes_the_folder_and_nothing_else}};
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    (this->*step)();
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace qb::test
