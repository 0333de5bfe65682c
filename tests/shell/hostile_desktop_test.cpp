// The real launcher and its console window among neighbours that misbehave or simply exist: a
// clipboard manager that never answers and one that does, a panel reserving the screen's bottom, a
// tray host, and the window manager's own moves and minimising.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/desktop_drive.hpp"
#include "support/desktop_neighbours.hpp"
#include "support/desktop_session.hpp"
#include "support/temp_dir.hpp"
#include "shell/launcher_desktop.hpp"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostileDesktop : public LauncherDesktop {
 protected:
  // The launcher (or its console, with `args`) with its standard error kept in `errors`.
  std::unique_ptr<LauncherProcess> start(const std::vector<std::string>& args, const fs::path& errors) const {
    std::vector<std::string> argv{"-c", "exec \"$0\" \"$@\" 2>>\"$QB_STDERR\"", launcher_executable().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto environment = env();
    environment.emplace_back("QB_STDERR", errors.string());
    return std::make_unique<LauncherProcess>(argv, environment, "/bin/sh");
  }

  fs::path write_log(const std::string& text) const {
    const fs::path log = dir_ / "game-client.log";
    write_text(log, text);
    return log;
  }

  static std::string clipboard() { return run_tool({"xclip", "-selection", "clipboard", "-o"}).out; }
};

// A clipboard manager that never answers: copying the log hands the text over without waiting, so
// Escape right after the copy still closes the console at once.
TEST_F(HostileDesktop, CopyWithAClipboardManagerThatNeverAnswersKeepsTheConsoleAnswering) {
  SilentSelectionOwner manager("CLIPBOARD_MANAGER");
  const auto log = write_log("[00:00:01] Starting Minecraft\n[00:00:02] Loading\n");
  auto console = start({"--game-console", log.string()}, dir_ / "stderr.txt");
  shown_window(kConsoleTitle);
  xdotool({"key", "ctrl+c"});
  ASSERT_TRUE(wait_until([] { return clipboard() == "[00:00:01] Starting Minecraft\n[00:00:02] Loading\n"; }));
  xdotool({"key", "Escape"});
  // The closing animation and the bounded wait for the hand-over: well under the manager's 10 s.
  EXPECT_EQ(console->wait_exit(3s), 0);
}

// With a clipboard manager that answers, the copied log stays on the clipboard after the console has
// closed.
TEST_F(HostileDesktop, CopiedLogOutlivesTheConsoleThroughTheClipboardManager) {
  ClipboardManagerStandIn manager;
  const std::string text = "[00:00:01] Starting Minecraft\n[00:00:05] Ready\n";
  const auto log = write_log(text);
  auto console = start({"--game-console", log.string()}, dir_ / "stderr.txt");
  shown_window(kConsoleTitle);
  xdotool({"key", "ctrl+c"});
  ASSERT_TRUE(wait_until([&] { return manager.saves() >= 1; }));
  EXPECT_EQ(manager.saved_text(), text);
  xdotool({"key", "Escape"});
  ASSERT_EQ(console->wait_exit(3s), 0);
  EXPECT_EQ(clipboard(), text);
}

// "Копировать всё" copies the log as Ctrl+C does, though the console holds no session.
TEST_F(HostileDesktop, CopyAllButtonCopiesTheLog) {
  const std::string text = "[00:00:01] Starting Minecraft\n[00:00:03] Sound engine started\n";
  const auto log = write_log(text);
  auto console = start({"--game-console", log.string()}, dir_ / "stderr.txt");
  const auto id = shown_window(kConsoleTitle);
  const auto g = *window_geometry(id);
  // The button spans w − 320 to w − 142, 15 to 58.
  xdotool({"mousemove", std::to_string(g.x + g.width - 231), std::to_string(g.y + 36), "click", "1"});
  EXPECT_TRUE(wait_until([&] { return clipboard() == text; })) << clipboard();
  take_screenshot(screenshot_path("shell-console-copied"));
  xdotool({"key", "Escape"});
  EXPECT_EQ(console->wait_exit(), 0);
}

// Alt and a drag is the window manager's own move: the launcher ends it inside the work area, never
// under the panel; the console window's header drag is a plain move that may go anywhere.
TEST_F(HostileDesktop, WindowManagerMovesKeepTheLauncherInsideAndMoveTheConsolePlainly) {
  BottomPanel panel(40);
  const int work_bottom = panel.work_area_bottom();
  {
    auto launcher = start({}, dir_ / "stderr.txt");
    const auto id = shown_window();
    const auto g = *window_geometry(id);
    const int grab_x = g.x + 600, grab_y = g.y + 400;
    xdotool({"mousemove", std::to_string(grab_x), std::to_string(grab_y)});
    xdotool({"keydown", "alt", "mousedown", "1"});
    for (int step = 1; step <= 6; ++step)
      xdotool({"mousemove", std::to_string(grab_x), std::to_string(grab_y + step * 40)});
    xdotool({"mouseup", "1", "keyup", "alt"});
    EXPECT_TRUE(wait_until([&] {
      const auto now = window_geometry(id);
      return now && now->y > g.y && now->y + now->height <= work_bottom;
    }, 5s)) << window_geometry(id)->y << " + " << g.height << " > " << work_bottom;
    take_screenshot(screenshot_path("shell-alt-drag-above-panel"));
  }
  {
    const auto log = write_log("[00:00:01] Starting Minecraft\n");
    auto console = start({"--game-console", log.string()}, dir_ / "stderr.txt");
    const auto id = shown_window(kConsoleTitle);
    const auto g = *window_geometry(id);
    // The header, clear of the buttons; dragged so far down that the window's bottom passes the panel.
    const int grab_x = g.x + 300, grab_y = g.y + 30;
    xdotool({"mousemove", std::to_string(grab_x), std::to_string(grab_y), "mousedown", "1"});
    for (int step = 1; step <= 8; ++step)
      xdotool({"mousemove", std::to_string(grab_x), std::to_string(grab_y + step * 40)});
    EXPECT_TRUE(wait_until([&] {
      const auto now = window_geometry(id);
      return now && now->y + now->height > work_bottom + 100;
    }, 5s)) << window_geometry(id)->y << " + " << g.height << " <= " << work_bottom + 100;
    xdotool({"mouseup", "1"});
    take_screenshot(screenshot_path("shell-console-plain-move"));
  }
}

// Starting with the tray icon and closing, several times: GDK and GTK have nothing to complain about.
TEST_F(HostileDesktop, StartsAndClosesWithoutGtkComplaints) {
  const fs::path errors = dir_ / "stderr.txt";
  for (int start_number = 0; start_number < 3; ++start_number) {
    SCOPED_TRACE(start_number);
    auto launcher = start({}, errors);
    const auto id = shown_window();
    // The icon docked in the tray.
    ASSERT_NE(wait_for_window("^Quillbrook$"), 0u);
    const auto g = *window_geometry(id);
    xdotool({"mousemove", std::to_string(g.x + g.width - 33), std::to_string(g.y + 37), "click", "1"});
    ASSERT_EQ(launcher->wait_exit(), 0);
  }
  const std::string said = fs::exists(errors) ? read_text(errors) : "";
  EXPECT_EQ(said.find("-CRITICAL"), std::string::npos) << said;
  EXPECT_EQ(said.find("-WARNING"), std::string::npos) << said;
}

// Restored after the minimise button, the window shows only the growing frame of its appear
// animation: never the shrunken frame it was minimised with. Followed at a point inside that shrunken
// frame, just below where the appear animation's first frame ends: the desktop shows there until the
// growing frame reaches it, and from then on the window.
TEST_F(HostileDesktop, RestoreAfterMinimiseShowsNoStaleFrame) {
  auto launcher = start({}, dir_ / "stderr.txt");
  const auto id = shown_window();
  const auto g = *window_geometry(id);
  xdotool({"mousemove", std::to_string(g.x + g.width - 75), std::to_string(g.y + 37), "click", "1"});
  ASSERT_TRUE(wait_until([&] { return xprop(id, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos; }));
  // The minimised frame is 0.13 of the window, 0.4 of its height lower; the first appear frame is
  // 0.79 of the window about its centre.
  const int x = g.x + g.width / 2;
  const int y = g.y + int(g.height * (0.5 + 0.4 + 0.13 / 4));
  ASSERT_GT(y, g.y + int(g.height * (0.5 + 0.79 / 2)));
  ScreenPixel pixel;
  const std::uint32_t desktop = std::uint32_t(kDesktopColour);
  ASSERT_EQ(pixel.at(x, y), desktop);
  std::vector<std::uint32_t> seen;
  run_tool({"xdotool", "windowactivate", std::to_string(id)});
  const auto until = std::chrono::steady_clock::now() + 900ms;
  while (std::chrono::steady_clock::now() < until) seen.push_back(pixel.at(x, y));
  // The window showed at the point (its frame reached it) ...
  ASSERT_NE(seen.back(), desktop);
  // ... and before that only the desktop did: no window colour before the last desktop sample.
  const auto last_desktop = std::find(seen.rbegin(), seen.rend(), desktop);
  ASSERT_NE(last_desktop, seen.rend()) << "the point showed the window from the first sample on";
  const auto before = std::find_if(last_desktop, seen.rend(), [&](std::uint32_t c) { return c != desktop; });
  EXPECT_EQ(before, seen.rend()) << "a stale frame showed, colour " << std::hex << *before;
  take_screenshot(screenshot_path("shell-restored-after-minimise"));
}

}  // namespace
}  // namespace qb::test
