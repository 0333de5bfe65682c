#pragma once
// The real launcher as a child process on the shared test desktop (Xvfb, openbox, a tray), with data
// folders of its own: the fixture of the desktop tests of the window shell.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/desktop_drive.hpp"
#include "support/desktop_session.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {

inline constexpr const char* kLauncherTitle = "^Quillbrook Launcher$";
inline constexpr const char* kConsoleTitle = "^Консоль игры · Quillbrook$";

class LauncherDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = std::make_unique<DesktopSession>(DesktopOptions{.tray = true}); }
  static void TearDownTestSuite() { session_.reset(); }

  // The launcher's environment: its own data root and local data folder, nothing of the user's.
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"QUILLBROOK_ROOT", (dir_ / "root").string()},
            {"LOCALAPPDATA", (dir_ / "local").string()},
            {"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "home/.local/share").string()},
            {"DISPLAY", session_->display()},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }

  void write_settings(std::string_view extra) const {
    write_text(dir_ / "root/runtime/client/profile/launcher-settings.txt", extra);
  }

  // The launcher's window once it is shown and its frame stands still (the appear animation ended).
  static std::uint64_t shown_window(const char* title = kLauncherTitle) { return wait_for_settled_window(title); }

  static bool visible(std::uint64_t id) {
    for (auto v : find_windows(".*", true))
      if (v == id) return true;
    return false;
  }

  inline static std::unique_ptr<DesktopSession> session_;
  TempDir dir_;
};

}  // namespace qb::test
