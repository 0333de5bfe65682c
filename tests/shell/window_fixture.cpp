/*
 * Carries a test's steps between two threads: closures are handed to GLib's default main context,
 * and a shared flag reports that a step has run. The desktop and its environment are set up before
 * GTK initialises, because GTK reads both then. A posted tray exit ends the loop.
 */
#include "shell/window_fixture.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <thread>

#include "shell/launcher_main.hpp"
#include "shell/shell.hpp"
#include "support/desktop_drive.hpp"

namespace qb::shell {

test::DesktopSession& window_test_desktop() {
  static test::TempDir home;
  static test::EnvGuard env[] = {{"HOME", home.path().c_str()},
                                 {"XDG_DATA_HOME", (home / ".local/share").c_str()},
                                 {"XDG_CONFIG_HOME", (home / ".config").c_str()},
                                 {"XDG_CACHE_HOME", (home / ".cache").c_str()},
                                 {"GSETTINGS_BACKEND", "memory"},
                                 {"NO_AT_BRIDGE", "1"}};
  // Constructed after the guards, so it starts under their environment, and destroyed before them.
  static test::DesktopSession session;
  return session;
}

void run_on_window_thread(std::function<void()> step) {
  // Queued while another thread owns the default context; if none does, GLib runs the step on the
  // caller.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(step)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool run_on_window_thread_and_wait(std::function<void()> step, std::chrono::milliseconds limit) {
  // Shared, because a step that misses the limit stays queued and may set the flag after this call
  // returns.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  run_on_window_thread([step = std::move(step), ran] {
    step();
    *ran = true;
  });
  return test::wait_until([&] { return ran->load(); }, limit);
}

void WindowTest::SetUp() {
  window_test_desktop();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  services().spawn_core = nullptr;  // no core here: the window side alone
}

void WindowTest::run_with_driver(AppState& s, EventLoop& loop, const std::function<void()>& drive, const char* title) {
  auto proxy = loop.proxy();
  std::thread driver([&, proxy] {
    // The window is up and painted.
    EXPECT_TRUE(test::wait_until([&] { return !test::find_windows(title, true).empty(); }));
    test::Screenshot last;
    EXPECT_TRUE(test::wait_until([&] {
      auto shot = test::take_screenshot();
      const bool still = shot == last;
      last = std::move(shot);
      return still;
    }));
    drive();
    // A failed ASSERT inside `drive` leaves only `drive`, so the exit is still posted.
    proxy->post(AppEvent(TrayEvent::TrayExit));
  });
  // EXPECT, not ASSERT: returning before the join would destroy a joinable thread and terminate
  // the process.
  EXPECT_EQ(run_window_loop(s, loop), 0);
  driver.join();
}

}  // namespace qb::shell
