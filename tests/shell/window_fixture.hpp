#pragma once
// The shell's real window loop in the test's own process, on the shared test desktop: the loop runs
// on the test's thread while a driver thread works the desktop (xdotool, the stand-ins) and reads or
// changes the window's state through steps run on the window thread.
#include <gtest/gtest.h>

#include <functional>

#include "app_state/app_state.hpp"
#include "shell/event_loop.hpp"
#include "support/desktop_session.hpp"
#include "support/temp_dir.hpp"

namespace qb::shell {

// One desktop for every in-process window test: GTK binds this process to its display once, and
// reads its home and settings folders once, so they are temporary ones from the start.
test::DesktopSession& window_test_desktop();

// Runs the step on the window thread, as a click or a key would run there; returns at once.
void run_on_window_thread(std::function<void()> step);
// Runs the step on the window thread and waits until it has run (false when the window thread did
// not get to it within the limit).
bool run_on_window_thread_and_wait(std::function<void()> step,
                                   std::chrono::milliseconds limit = std::chrono::seconds(15));

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs the loop on this thread while `drive` runs on another, once the window is up and painted;
  // the driver ends the loop by asking the window to exit through its event proxy, as the tray's
  // exit item would.
  void run_with_driver(AppState& s, EventLoop& loop, const std::function<void()>& drive,
                       const char* title = "^Quillbrook Launcher$|^Установка Quillbrook$");

  test::TempDir dir_;
  test::EnvGuard root_{"QUILLBROOK_ROOT", (dir_ / "root").c_str()};
  test::EnvGuard local_{"LOCALAPPDATA", (dir_ / "local").c_str()};
};

}  // namespace qb::shell
