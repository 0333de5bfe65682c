// The window never waits for its neighbours: the shell's real loop in this process, on the test
// desktop with a clipboard owner and a file manager that never answer, keeps handling input, keeps
// every key typed meanwhile, and tells the truth about what it copied.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <fstream>

#include "interface/model.hpp"
#include "interface/shell_calls.hpp"
#include "app_state/app_state.hpp"
#include "shell/event_loop.hpp"
#include "shell/launcher_main.hpp"
#include "shell/shell.hpp"
#include "shell/window_fixture.hpp"
#include "support/desktop_drive.hpp"
#include "support/desktop_neighbours.hpp"
#include "support/temp_dir.hpp"

namespace qb::shell {
namespace {

namespace fs = std::filesystem;
using test::find_windows;
using test::wait_until;
using test::xdotool;
using ui::InterfaceAction;

using WindowWaits = WindowTest;

// Enter on the focused "Изменить адрес": the settings open with the field editing its whole address
// selected.
bool open_the_address_field(AppState& s) {
  xdotool({"key", "Return"});
  return wait_until([&] {
    bool editing = false;
    run_on_window_thread_and_wait([&] { editing = s.editing; });
    return editing;
  });
}

// A paste from a clipboard owner that never answers gives up after its short wait and pastes
// nothing; the keys typed meanwhile are all kept, in their order.
TEST_F(WindowWaits, PasteFromAnOwnerThatNeverAnswersGivesUpAndKeepsTheKeys) {
  EventLoop loop;
  AppState s;
  load_app_state(s, loop, false, std::nullopt, true, false);
  s.signed_in_player = "Tester";
  s.focused_control = ui::ControlId{InterfaceAction::EditServerAddress, 0};
  test::SilentSelectionOwner owner("CLIPBOARD");
  std::string address;
  run_with_driver(s, loop, [&] {
    // The paste finds no text in time, so what is typed after it replaces the selected address.
    ASSERT_TRUE(open_the_address_field(s));
    xdotool({"key", "--delay", "40", "ctrl+v", "a", "b", "c", "period", "r", "u"});
    // The window is not held by the paste: a step on its thread runs at once.
    EXPECT_TRUE(run_on_window_thread_and_wait([] {}, std::chrono::milliseconds(500)));
    EXPECT_TRUE(wait_until([&] {
      run_on_window_thread_and_wait([&] { address = s.settings_form.server_address; });
      return address == "abc.ru";
    }, std::chrono::seconds(5))) << address;
    test::take_screenshot(test::screenshot_path("shell-paste-gave-up"));
  });
  EXPECT_EQ(s.settings_form.server_address, "abc.ru");
  EXPECT_FALSE(s.paste);
}

// A paste that does get its text: the text comes first, then the keys typed right after the paste.
TEST_F(WindowWaits, PastedTextComesBeforeTheKeysTypedAfterIt) {
  EventLoop loop;
  AppState s;
  load_app_state(s, loop, false, std::nullopt, true, false);
  s.signed_in_player = "Tester";
  s.focused_control = ui::ControlId{InterfaceAction::EditServerAddress, 0};
  const auto offered = dir_ / "offered.txt";
  test::write_text(offered, "  mc.example.org:2556\n");
  ASSERT_EQ(test::run_tool({"sh", "-c", "exec xclip -selection clipboard -t UTF8_STRING -i \"$1\" >/dev/null 2>&1", "sh",
                            offered.string()})
                .exit_code,
            0);
  ASSERT_TRUE(wait_until([&] {
    return test::run_tool({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}).out == "  mc.example.org:2556\n";
  }));
  std::string address;
  run_with_driver(s, loop, [&] {
    ASSERT_TRUE(open_the_address_field(s));
    xdotool({"key", "ctrl+v", "6"});
    EXPECT_TRUE(wait_until([&] {
      run_on_window_thread_and_wait([&] { address = s.settings_form.server_address; });
      return address == "mc.example.org:25566";
    })) << address;
  });
}

// Enter opens the folder picker, whose window takes the focus and the key's release; once it is
// closed, the next Enter on the launcher opens it again instead of counting as a repeat.
TEST_F(WindowWaits, EnterAfterTheFolderPickerRunsTheFocusedControlAgain) {
  EventLoop loop;
  AppState s;
  load_app_state(s, loop, false, std::nullopt, true, false);
  s.install_screen = true;
  s.focused_control = ui::ControlId{InterfaceAction::ChooseInstallFolder, 0};
  const std::string picker_title = "^Выберите папку для файлов Minecraft и настроек Quillbrook$";
  run_with_driver(s, loop, [&] {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const auto launcher = find_windows("^Установка Quillbrook$", true);
      ASSERT_FALSE(launcher.empty());
      xdotool({"windowactivate", "--sync", std::to_string(launcher.front())});
      // Pressed on the launcher, let go once the picker is up: the release goes to the picker.
      xdotool({"keydown", "Return"});
      const bool opened = wait_until([&] { return !find_windows(picker_title, true).empty(); }, std::chrono::seconds(5));
      xdotool({"keyup", "Return"});
      ASSERT_TRUE(opened) << "Enter did not open the folder picker";
      xdotool({"key", "Escape"});
      ASSERT_TRUE(wait_until([&] { return find_windows(picker_title, true).empty(); }));
    }
  }, "^Установка Quillbrook$");
}

// "Открыть папку" while the file manager on the session bus holds its name and never answers: the
// window goes on at once, and the folder still opens through xdg-open once the bus call gives up.
TEST_F(WindowWaits, OpenFolderWithAFileManagerThatNeverAnswersKeepsTheWindowGoing) {
  test::SessionBus bus;
  test::EnvGuard bus_env("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  test::SilentBusName file_manager(bus.address(), "org.freedesktop.FileManager1");
  const fs::path bin = dir_ / "bin";
  const fs::path record = dir_ / "opened.txt";
  test::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  test::EnvGuard path_env("PATH", path.c_str());

  EventLoop loop;
  AppState s;
  load_app_state(s, loop, false, std::nullopt, true, false);
  s.signed_in_player = "Tester";
  fs::create_directories(s.data_root);
  run_with_driver(s, loop, [&] {
    std::atomic<bool> asked{false};
    run_on_window_thread([&] {
      ui::perform_action(s, InterfaceAction::OpenGameFolder, 0);
      asked = true;
    });
    ASSERT_TRUE(wait_until([&] { return asked.load(); }, std::chrono::seconds(5)));
    // The window thread is free while the file manager keeps the call.
    EXPECT_TRUE(run_on_window_thread_and_wait([] {}, std::chrono::milliseconds(500)));
    EXPECT_TRUE(wait_until([&] { return file_manager.calls() == 1; }));
    EXPECT_FALSE(fs::exists(record)) << "opened before the file manager's time was up";
    EXPECT_TRUE(wait_until([&] { return fs::exists(record); }, std::chrono::seconds(10)));
    std::string message;
    run_on_window_thread_and_wait([&] { message = s.files_message; });
    EXPECT_EQ(message, "");
  });
  EXPECT_EQ(test::read_text(record), s.data_root.parent_path().string());
}

// A log longer than the copy takes is copied from its end, and the console says it was cut.
TEST_F(WindowWaits, ALogLongerThanTheCopySaysItWasCut) {
  const fs::path log = dir_ / "game-client.log";
  {
    std::ofstream out(log, std::ios::binary);
    const std::string line(1023, 'x');
    for (int i = 0; i < 9 * 1024; ++i) out << line << '\n';
    out << "[12:00:00] the last line\n";
  }
  EventLoop loop;
  AppState s;
  load_app_state(s, loop, true, log, false, false);
  std::string message;
  run_with_driver(s, loop, [&] {
    xdotool({"key", "ctrl+c"});
    EXPECT_TRUE(wait_until([&] {
      run_on_window_thread_and_wait([&] { message = s.console_message; });
      return !message.empty() && message != "Копирую журнал…";
    })) << message;
    EXPECT_TRUE(wait_until([] {
      const auto text = test::run_tool({"xclip", "-selection", "clipboard", "-o"}).out;
      return text.starts_with("Журнал длиннее 8 МиБ") && text.ends_with("the last line\n");
    }));
  }, "^Консоль игры · Quillbrook$");
  EXPECT_EQ(message, "Журнал длиннее 8 МиБ: скопированы его последние 8 МиБ");
}

}  // namespace
}  // namespace qb::shell
