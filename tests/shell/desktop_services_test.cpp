// Showing a folder on the desktop: without a file manager on the session bus the folder's parent
// opens through xdg-open (here a stand-in on PATH that records what it was given), never through a
// shell.
#include <gtest/gtest.h>

#include <glib.h>

#include "shell/shell.hpp"
#include "support/desktop_drive.hpp"
#include "support/temp_dir.hpp"

namespace qb::shell {
namespace {

namespace fs = std::filesystem;

// The answers of the session bus arrive on this thread's main context, which the wait turns as the
// window's loop would (an ended child's watch stays ready until the child is reaped).
bool wait_turning_the_loop(const std::function<bool()>& condition) {
  return test::wait_until([&] {
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    reap_children();
    return condition();
  });
}

TEST(ShowInExplorer, FolderOpensThroughXdgOpenAndAFileIsRefused) {
  test::TempDir dir;
  const fs::path bin = dir / "bin";
  const fs::path record = dir / "opened.txt";
  test::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + record.string() + ".part\"\nmv \"" +
                                         record.string() + ".part\" \"" + record.string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  test::EnvGuard path_env("PATH", path.c_str());
  test::EnvGuard no_bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());

  // A name with a blank and a quote stays one argument; a trailing separator still names the
  // folder, so its parent is opened, not the folder itself.
  const fs::path parent = dir / "Игры 'Q' $HOME";
  const fs::path folder = parent / "Quillbrook";
  fs::create_directories(folder);
  for (const std::string& given : {folder.string(), folder.string() + "/", (parent / "." / "Quillbrook").string()}) {
    SCOPED_TRACE(given);
    fs::remove(record);
    std::string failure;
    const auto shown = show_in_explorer(given, [&](std::string text) { failure = std::move(text); });
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_TRUE(wait_turning_the_loop([&] { return fs::exists(record); }));
    EXPECT_EQ(test::read_text(record), parent.string() + "|");
    EXPECT_EQ(failure, "");
    reap_children();
  }

  test::write_text(dir / "report.txt", "x");
  const auto refused = show_in_explorer(dir / "report.txt", [](std::string) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Папка недоступна: " + (dir / "report.txt").string());
  EXPECT_FALSE(show_in_explorer(dir / "missing", [](std::string) {}));
}

}  // namespace
}  // namespace qb::shell
