// The real launcher on a real desktop: Xvfb with openbox and trayer, driven with xdotool.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "storage/player_data.hpp"
#include "support/desktop_drive.hpp"
#include "support/desktop_session.hpp"
#include "support/temp_dir.hpp"
#include "shell/launcher_desktop.hpp"

namespace qb::test {
namespace {

using ShellDesktop = LauncherDesktop;

TEST_F(ShellDesktop, WindowIsUndecoratedRoundedAndCentred) {
  LauncherProcess launcher({}, env());
  const auto id = shown_window();
  EXPECT_EQ(xprop(id, "_NET_FRAME_EXTENTS"), "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0");
  const auto g = window_geometry(id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 1200);
  EXPECT_EQ(g->height, 710);
  EXPECT_EQ(g->x, (1280 - 1200) / 2);
  EXPECT_EQ(g->y, (800 - 710) / 2);
  const auto shot = take_screenshot(screenshot_path("shell-window"));
  // The shaped corners are not the window's: the corner pixel differs from a pixel just inside.
  const auto inside = shot.at(g->x + 30, g->y + 30);
  EXPECT_NE(shot.at(g->x, g->y), inside);
  EXPECT_NE(shot.at(g->x + g->width - 1, g->y + g->height - 1), shot.at(g->x + g->width - 30, g->y + g->height - 30));
  EXPECT_EQ(shot.at(g->x + g->width / 2, g->y), shot.at(g->x + g->width / 2, g->y + 1)) << "the edge middle is window";
}

// While a window grows in, only the growing frame is the window: its shape follows the frame, so
// the desktop shows around it and never a black rectangle of the window's full size. Sampled as
// often as screenshots come during the animation; every sample must hold, and the margin outside
// the scaled frame must have been seen through at least once.
TEST_F(ShellDesktop, AppearAnimationShowsOnlyTheGrowingFrame) {
  const Screenshot::Rgb desktop{int(kDesktopColour >> 16), int((kDesktopColour >> 8) & 0xFF), int(kDesktopColour & 0xFF)};
  const Screenshot::Rgb black{};
  const auto log = dir_ / "game-client.log";
  write_text(log, "[00:00:01] Starting Minecraft\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* title;
  };
  const Case cases[] = {{"launcher", {}, kLauncherTitle},
                        {"console", {"--game-console", log.string()}, "^Консоль игры · Quillbrook$"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherProcess process(c.args, env());
    const auto id = wait_for_window(c.title);
    ASSERT_NE(id, 0u);
    const auto g = window_geometry(id);
    ASSERT_TRUE(g);
    int see_through = 0;
    int samples = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(520);
    while (std::chrono::steady_clock::now() < until) {
      const auto shot = take_screenshot();
      ++samples;
      // The corner lies outside the frame at every step (the frame's own corner is rounded off).
      const auto corner = shot.at(g->x + 2, g->y + 2);
      // The middle of the top edge and of the left edge: outside the frame until it has grown to
      // full size, then the frame's own edge, which is never black.
      const auto top = shot.at(g->x + g->width / 2, g->y + 3);
      const auto left = shot.at(g->x + 3, g->y + g->height / 2);
      if (corner != desktop || top == black || left == black) {
        take_screenshot(screenshot_path(std::string("shell-appear-black-") + c.name));
        ADD_FAILURE() << "sample " << samples << ": corner " << corner.r << "," << corner.g << "," << corner.b
                      << ", top " << top.r << "," << top.g << "," << top.b;
        break;
      }
      if (top == desktop && left == desktop) {
        ++see_through;
        if (see_through == 1) take_screenshot(screenshot_path(std::string("shell-appear-") + c.name));
      }
    }
    EXPECT_GT(see_through, 0) << "no sample of " << samples << " caught the window while it grew";
    // The end state: the full window, rounded.
    shown_window(c.title);
    const auto end = take_screenshot(screenshot_path(std::string("shell-appeared-") + c.name));
    EXPECT_EQ(end.at(g->x + 2, g->y + 2), desktop);
    EXPECT_NE(end.at(g->x + g->width / 2, g->y + 3), desktop);
    EXPECT_NE(end.at(g->x + 3, g->y + g->height / 2), desktop);
  }
}

TEST_F(ShellDesktop, SecondStartActivatesTheFirstAndExitsZero) {
  LauncherProcess first({}, env());
  const auto id = shown_window();
  xdotool({"windowminimize", "--sync", std::to_string(id)});
  ASSERT_TRUE(wait_until([&] { return !visible(id); }));
  LauncherProcess second({}, env());
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_TRUE(wait_until([&] { return visible(id) && active_window() == id; }));
  EXPECT_EQ(find_windows(kLauncherTitle, false).size(), 1u);
  EXPECT_TRUE(first.running());
}

TEST_F(ShellDesktop, MinimizeButtonMinimises) {
  LauncherProcess launcher({}, env());
  const auto id = shown_window();
  const auto g = *window_geometry(id);
  xdotool({"mousemove", std::to_string(g.x + g.width - 75), std::to_string(g.y + 37), "click", "1"});
  EXPECT_TRUE(wait_until([&] { return xprop(id, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
  EXPECT_TRUE(launcher.running());
}

TEST_F(ShellDesktop, CloseToTrayAndTheTrayMenuRestoresAndExits) {
  write_settings("close_to_tray=true\nshow_tray_icon=true\n");
  LauncherProcess launcher({}, env());
  const auto id = shown_window();
  // The icon docked in trayer: its plug window carries the icon's title.
  const std::uint64_t icon = wait_for_window("^Quillbrook$");
  ASSERT_NE(icon, 0u);
  const auto g = *window_geometry(id);
  xdotool({"mousemove", std::to_string(g.x + g.width - 33), std::to_string(g.y + 37), "click", "1"});
  ASSERT_TRUE(wait_until([&] { return !visible(id); }));
  take_screenshot(screenshot_path("shell-hidden-to-tray"));
  EXPECT_TRUE(launcher.running());

  const auto ig = *window_geometry(icon);
  const auto open_menu_and_choose = [&](int item) {
    const auto ours = [] {
      std::istringstream in(run_tool({"xdotool", "search", "--onlyvisible", "--class", "quillbrook-launcher"}).out);
      std::set<std::uint64_t> ids;
      for (std::uint64_t v = 0; in >> v;) ids.insert(v);
      return ids;
    };
    const auto before = ours();
    std::uint64_t menu = 0;
    // The icon's tooltip is a new visible window of the launcher too: the menu is the one typed
    // as a popup menu.
    const auto has_new_window = [&] {
      for (auto v : ours())
        if (!before.contains(v) && xprop(v, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_POPUP_MENU") != std::string::npos) {
          menu = v;
          return true;
        }
      return false;
    };
    // The menu is one more visible window of the launcher. A click that lands while the icon is
    // still settling in its tray is lost, so it is clicked again until the menu is up.
    bool menu_up = false;
    for (int attempt = 0; attempt < 5 && !menu_up; ++attempt) {
      xdotool({"mousemove", std::to_string(ig.x + ig.width / 2), std::to_string(ig.y + ig.height / 2), "click", "3"});
      menu_up = wait_until(has_new_window, std::chrono::seconds(2));
    }
    if (!menu_up) take_screenshot(screenshot_path("shell-tray-menu-missing"));
    ASSERT_TRUE(menu_up) << "icon at " << ig.x << "," << ig.y << " " << ig.width << "x" << ig.height;
    // The two items split the menu's height: a click in the middle of the chosen one, as a player
    // would pick it (keys sent while the menu is still taking its grab can be lost).
    std::optional<WindowGeometry> mg;
    ASSERT_TRUE(wait_until([&] { return (mg = window_geometry(menu)) && mg->height > 10; }));
    take_screenshot(screenshot_path(item == 1 ? "shell-tray-menu" : "shell-tray-menu-exit"));
    const int item_y = mg->y + (item == 1 ? mg->height / 4 : mg->height * 3 / 4);
    xdotool({"mousemove", std::to_string(mg->x + mg->width / 2), std::to_string(item_y)});
    xdotool({"mousemove", std::to_string(mg->x + mg->width / 2 + 1), std::to_string(item_y), "click", "1"});
  };
  // "Открыть". A pick that lands while the menu is still taking its grab is lost and the menu closes
  // without an answer, so the player opens it again.
  bool restored = false;
  for (int attempt = 0; attempt < 3 && !restored; ++attempt) {
    open_menu_and_choose(1);
    restored = wait_until([&] { return visible(id); }, std::chrono::seconds(5));
  }
  ASSERT_TRUE(restored);
  take_screenshot(screenshot_path("shell-restored-from-tray"));
  open_menu_and_choose(2);  // "Выйти"
  EXPECT_EQ(launcher.wait_exit(), 0);
}

// The panel's tray restarts while the launcher is hidden in it: the launcher is never left
// unreachable, its icon docks into the new tray, and it counts as shown again, so that the next
// close hides into the tray once more instead of ending the launcher.
TEST_F(ShellDesktop, TrayRestartBringsTheIconBack) {
  write_settings("close_to_tray=true\nshow_tray_icon=true\n");
  LauncherProcess launcher({}, env());
  const auto id = shown_window();
  ASSERT_NE(wait_for_window("^Quillbrook$"), 0u);
  const auto close_into_tray = [&] {
    const auto g = *window_geometry(id);
    xdotool({"mousemove", std::to_string(g.x + g.width - 33), std::to_string(g.y + 37), "click", "1"});
    return wait_until([&] { return !visible(id); });
  };
  ASSERT_TRUE(close_into_tray());

  session_->restart_tray();
  // The icon docks into the new tray by itself; the launcher takes it as shown again.
  std::uint64_t icon = 0;
  ASSERT_TRUE(wait_until([&] {
    const auto ids = find_windows("^Quillbrook$", true);
    if (ids.empty()) return false;
    icon = ids.front();
    return true;
  }));
  // While no tray ran the icon could not be added again, so the hidden window came forward.
  ASSERT_TRUE(wait_until([&] { return visible(id); }));
  shown_window();
  take_screenshot(screenshot_path("shell-after-tray-restart"));
  ASSERT_TRUE(close_into_tray());
  EXPECT_TRUE(launcher.running());
  // The new icon answers: a left click restores the window.
  const auto ig = *window_geometry(icon);
  xdotool({"mousemove", std::to_string(ig.x + ig.width / 2), std::to_string(ig.y + ig.height / 2), "click", "1"});
  EXPECT_TRUE(wait_until([&] { return visible(id); }));
}

TEST_F(ShellDesktop, ConsoleWindowLogGrowsAndEscapeCloses) {
  const auto log = dir_ / "game-client.log";
  write_text(log, "[00:00:01] Starting Minecraft\n");
  LauncherProcess console({"--game-console", log.string()}, env());
  shown_window(kConsoleTitle);
  const auto before = take_screenshot(screenshot_path("shell-console-before"));
  {
    std::ofstream out(log, std::ios::app);
    for (int i = 0; i < 20; ++i) out << "[00:00:0" << (i % 10) << "] Loaded chunk batch " << i << "\n";
  }
  EXPECT_TRUE(wait_until([&] { return !(take_screenshot() == before); }));
  shown_window("^Консоль игры · Quillbrook$");
  take_screenshot(screenshot_path("shell-console-after"));
  xdotool({"key", "Escape"});
  EXPECT_EQ(console.wait_exit(), 0);
}

TEST_F(ShellDesktop, TabMovesTheFocusAndEnterRunsIt) {
  LauncherProcess launcher({}, env());
  shown_window();
  // The focus order: sign-in, update check, then the header's minimise and close.
  xdotool({"key", "--delay", "80", "Tab", "Tab", "Tab", "Tab"});
  shown_window();
  take_screenshot(screenshot_path("shell-focus-on-close"));
  xdotool({"key", "Return"});
  EXPECT_EQ(launcher.wait_exit(), 0);
}

TEST_F(ShellDesktop, DragSnapsToTheWorkAreaEdge) {
  LauncherProcess launcher({}, env());
  const auto id = shown_window();
  const auto g = *window_geometry(id);
  const int grab_x = g.x + 300, grab_y = g.y + 30;
  // Drag the window so its left edge lands 9 px from the screen's, within the 14 px snap distance,
  // and 20 px up, which is no edge.
  xdotool({"mousemove", std::to_string(grab_x), std::to_string(grab_y), "mousedown", "1"});
  xdotool({"mousemove", std::to_string(grab_x - 10), std::to_string(grab_y - 10)});
  xdotool({"mousemove", std::to_string(grab_x - (g.x - 9)), std::to_string(grab_y - 20)});
  EXPECT_TRUE(wait_until([&] {
    const auto now = window_geometry(id);
    return now && now->x == 0 && now->y == g.y - 20;
  })) << window_geometry(id)->x << "," << window_geometry(id)->y;
  xdotool({"mouseup", "1"});
  take_screenshot(screenshot_path("shell-snapped-left"));
}

// `--uninstall` of the real program, run from a marked install: the two GTK questions (answered Yes,
// then No), then its copy with `--finish-uninstall` waits for it and deletes the installation.
TEST_F(ShellDesktop, UninstallAsksTwiceThenItsCopyDeletesTheInstallation) {
  namespace fs = std::filesystem;
  const fs::path folder = dir_ / "Quillbrook";
  fs::create_directories(folder / "runtime/client");
  fs::create_directories(dir_ / "run");
  fs::copy_file(launcher_executable(), folder / "QuillbrookLauncher.exe");
  ASSERT_TRUE(storage::write_player_data_marker(folder / "runtime/client"));
  write_text(folder / "runtime/client/profile/saves/world.dat", "world");
  auto environment = env();
  environment.emplace_back("XDG_RUNTIME_DIR", (dir_ / "run").string());
  LauncherProcess uninstall({"--uninstall"}, environment, folder / "QuillbrookLauncher.exe");

  const auto answer = [&](const char* shot, const char* key) {
    const std::uint64_t dialog = shown_window();
    ASSERT_NE(dialog, 0u);
    take_screenshot(screenshot_path(shot));
    xdotool({"windowactivate", "--sync", std::to_string(dialog)});
    xdotool({"key", key});
    ASSERT_TRUE(wait_until([&] { return !visible(dialog); }));
  };
  answer("shell-uninstall-confirm", "alt+Cyrillic_de");  // «Да»
  answer("shell-uninstall-account-data", "alt+Cyrillic_en");  // «Нет»
  EXPECT_EQ(uninstall.wait_exit(), 0);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(folder); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace qb::test
