// The shell's real window loop in this process, driven by xdotool from a second thread: typing into
// the server-address field (Cyrillic through the input method) and the folder picker.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <thread>

#include "interface/model.hpp"
#include "interface/shell_calls.hpp"
#include "app_state/app_state.hpp"
#include "shell/event_loop.hpp"
#include "shell/launcher_main.hpp"
#include "shell/gtk_desktop.hpp"
#include "shell/shell.hpp"
#include "shell/window_fixture.hpp"
#include "support/desktop_drive.hpp"
#include "support/desktop_session.hpp"
#include "support/temp_dir.hpp"

namespace qb::shell {
namespace {

using test::find_windows;
using test::take_screenshot;
using test::wait_until;
using test::xdotool;

using WindowInput = WindowTest;

TEST_F(WindowInput, TypedAddressIsStoredCyrillicToo) {
  EventLoop loop;
  AppState s;
  load_app_state(s, loop, false, std::nullopt, true, false);
  // Started with --after-update: the first automatic update check waits half an hour.
  ASSERT_TRUE(s.update_check_at);
  EXPECT_GE(*s.update_check_at - s.now(), std::chrono::seconds(1799));
  s.signed_in_player = "Tester";
  s.focused_control = ui::ControlId{ui::InterfaceAction::EditServerAddress, 0};
  const auto settings = dir_ / "root/runtime/client/profile/launcher-settings.txt";
  run_with_driver(s, loop, [&] {
    // Enter runs the focused control: the settings open with the whole address selected.
    xdotool({"key", "Return"});
    EXPECT_TRUE(wait_until([&] { return !find_windows("^Quillbrook Launcher$", true).empty(); }));
    // Each letter outside the keyboard map makes xdotool remap a key first; GDK needs the time to
    // see the new map, or the letter arrives under the old one.
    xdotool({"type", "--delay", "120", "игра.рф:25570"});
    // 330 ms after the last change the form is saved, the host in its ASCII form.
    EXPECT_TRUE(wait_until([&] {
      std::error_code ec;
      return std::filesystem::exists(settings, ec) &&
             test::read_text(settings).find("server_address=xn--80afo7a.xn--p1ai:25570\n") != std::string::npos;
    })) << (std::filesystem::exists(settings) ? test::read_text(settings) : std::string("no settings file"));
    take_screenshot(test::screenshot_path("shell-typed-address"));
    // Ctrl+A, Ctrl+C: the whole field goes to the desktop's clipboard.
    xdotool({"key", "--delay", "80", "ctrl+a", "ctrl+c"});
    EXPECT_TRUE(wait_until([] {
      return test::run_tool({"xclip", "-selection", "clipboard", "-o"}).out == "игра.рф:25570";
    }));
    xdotool({"key", "Escape"});  // back home; the field's editing ends
  });
  EXPECT_EQ(s.applied_settings.server_address, "xn--80afo7a.xn--p1ai:25570");
  EXPECT_EQ(s.launch_server_address, "xn--80afo7a.xn--p1ai:25570");
  EXPECT_EQ(s.screen, ui::Screen::Home);
  EXPECT_TRUE(s.settings_error.empty()) << s.settings_error;
}

TEST_F(WindowInput, FolderPickerOpensAndCancels) {
  EventLoop loop;
  AppState s;
  load_app_state(s, loop, false, std::nullopt, true, false);
  s.install_screen = true;
  s.focused_control = ui::ControlId{ui::InterfaceAction::ChooseInstallFolder, 0};
  const auto root_before = s.data_root;
  run_with_driver(s, loop, [&] {
    xdotool({"key", "Return"});
    std::vector<std::uint64_t> picker;
    EXPECT_TRUE(wait_until([&] {
      picker = find_windows("^Выберите папку для файлов Minecraft и настроек Quillbrook$", true);
      return !picker.empty();
    }));
    take_screenshot(test::screenshot_path("shell-folder-picker"));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(wait_until([&] {
      return find_windows("^Выберите папку для файлов Minecraft и настроек Quillbrook$", true).empty();
    }));
  });
  EXPECT_EQ(s.data_root, root_before);
  EXPECT_TRUE(s.maintenance_message.empty()) << s.maintenance_message;
}

// Reading the desktop's clipboard, owned by another program (xclip): at most 4096 UTF-16 units,
// and only up to a NUL.
TEST_F(WindowInput, ClipboardTextIsReadUpToItsCapAndItsFirstNul) {
  // No window: the read needs none. The answer arrives on the loop, which the wait turns.
  const auto read_clipboard = [] {
    std::optional<std::optional<std::string>> answer;
    get_clipboard_text([&](std::optional<std::string> text) { answer = std::move(text); });
    EXPECT_TRUE(wait_until([&] {
      for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
      }
      return answer.has_value();
    }));
    return answer.value_or(std::nullopt);
  };
  std::string bmp, astral;
  for (int i = 0; i < 5000; ++i) bmp += "ж";
  for (int i = 0; i < 3000; ++i) astral += "\U0001F600";  // two UTF-16 units each
  struct Case {
    const char* name;
    std::string offered;
    std::string read;
  } cases[] = {
      {"5000 units", bmp, bmp.substr(0, 4096 * 2)},
      {"surrogate pairs", astral, astral.substr(0, 2048 * 4)},
      {"a NUL inside", std::string("ab\0cd", 5), "ab"},
      {"short", "адрес:25565", "адрес:25565"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir_ / "offered.txt";
    test::write_text(file, c.offered);
    // xclip stays in the background as the owner until the next one takes the selection over; its
    // output goes nowhere, so that the run ends when its first process does.
    ASSERT_EQ(test::run_tool({"sh", "-c", "exec xclip -selection clipboard -t UTF8_STRING -i \"$1\" >/dev/null 2>&1", "sh",
                              file.string()})
                  .exit_code,
              0);
    // The first xclip process ends before its background one owns the selection, and a request
    // that reaches the owner being replaced is never answered: the read waits until another reader
    // gets the new text.
    ASSERT_TRUE(wait_until([&] {
      return test::run_tool({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}).out == c.offered;
    }));
    const auto text = read_clipboard();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), c.read.size());
    EXPECT_TRUE(*text == c.read);
  }
}

// The console window as a second process of the launcher: opened once per running log, brought
// forward (not started again) by a second request, and left alone by a background request.
TEST_F(WindowInput, GameConsoleOpensOnceAndComesForward) {
  services().launcher_program = [] { return std::optional(test::launcher_executable()); };
  EventLoop loop;
  AppState s;
  load_app_state(s, loop, false, std::nullopt, true, false);
  s.signed_in_player = "Tester";
  const auto log = dir_ / "game-client.log";
  test::write_text(log, "[00:00:01] Starting Minecraft\n");
  const std::string console_title = "^Консоль игры · Quillbrook$";
  std::atomic<std::uint32_t> first_pid{0}, second_pid{0};
  std::atomic<int> ran{0};
  run_with_driver(s, loop, [&] {
    // Each step runs on the window thread, as a click would.
    const auto on_window = run_on_window_thread;
    on_window([&] {
      s.game_log = log;
      ui::perform_action(s, ui::InterfaceAction::OpenGameConsole, 0);
      first_pid = s.console_process ? s.console_process->child->process.id() : 0;
      ++ran;
    });
    ASSERT_TRUE(wait_until([&] { return ran == 1; }));
    ASSERT_NE(first_pid, 0u);
    std::vector<std::uint64_t> consoles;
    ASSERT_TRUE(wait_until([&] {
      consoles = find_windows(console_title, true);
      return !consoles.empty();
    }));
    take_screenshot(test::screenshot_path("shell-console-from-launcher"));
    // The launcher comes forward, then a second request brings the running console back in front.
    const auto launcher = find_windows("^Quillbrook Launcher$", true);
    ASSERT_FALSE(launcher.empty());
    xdotool({"windowactivate", "--sync", std::to_string(launcher.front())});
    on_window([&] {
      ui::perform_action(s, ui::InterfaceAction::OpenGameConsole, 0);
      open_game_console(s, true);  // background: neither a new console nor a focus change
      second_pid = s.console_process ? s.console_process->child->process.id() : 0;
      ++ran;
    });
    ASSERT_TRUE(wait_until([&] { return ran == 2; }));
    EXPECT_TRUE(wait_until([&] { return test::active_window() == consoles.front(); }));
    EXPECT_EQ(find_windows(console_title, true).size(), 1u);
    EXPECT_EQ(second_pid, first_pid);
  });
  services().launcher_program = nullptr;
  // The console is a process of its own: it outlives the launcher's loop until it is closed.
  const auto consoles = find_windows(console_title, true);
  ASSERT_EQ(consoles.size(), 1u);
  xdotool({"windowactivate", "--sync", std::to_string(consoles.front())});
  xdotool({"key", "Escape"});
  EXPECT_TRUE(wait_until([&] { return s.console_process->child->reap(); }));
}

}  // namespace
}  // namespace qb::shell
