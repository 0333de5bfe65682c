// The start-up clean-up of what killed saves left: only the temporary names of the launcher's own
// writers, and only those of a process that no longer runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/settings.hpp"
#include "storage/stale_temporaries.hpp"
#include "support/ended_process.hpp"
#include "support/temp_dir.hpp"
#include "platform/file_io.hpp"

namespace qb::storage {
namespace {

namespace fs = std::filesystem;
using test::write_text;

TEST(StaleTemporaries, OnlyTheLaunchersOwnNamesOfEndedWritersGo) {
  test::IsolatedUser user;
  test::TempDir root;
  const std::string dead = std::to_string(test::ended_process_id());
  const std::string own = std::to_string(platform::process_id());
  const std::string tag = "0123456789abcdef";
  const fs::path local = user.local_app_data() / "Quillbrook";
  const fs::path preview = user.local_app_data() / "QuillbrookDev";
  const fs::path profile = root / "runtime/client/profile";
  struct Case {
    fs::path path;
    bool removed;
  };
  const std::vector<Case> cases = {
      {local / ("launcher-session." + dead + ".tmp"), true},
      {local / ("account." + dead + ".tmp"), true},
      {local / (".data-location.json." + dead + "-" + tag + ".tmp"), true},
      {local / (".quillbrook-data-protection.key." + dead + "-" + tag + ".tmp"), true},
      {preview / ("launcher-session." + dead + ".tmp"), true},
      {profile / ("launcher-settings-" + dead + ".tmp"), true},
      // A writer that still runs (this process) may be about to rename its temporary into place.
      {local / ("launcher-session." + own + ".tmp"), false},
      {profile / ("launcher-settings-" + own + ".tmp"), false},
      // Names of other forms, or no writer's at all.
      {local / "launcher-session.0.tmp", false},
      {local / "launcher-session..tmp", false},
      {local / ("launcher-session." + dead + ".tmp.bak"), false},
      {local / (".data-location.json." + dead + ".tmp"), false},
      {local / (".data-location.json." + dead + "-0123456789ABCDEF.tmp"), false},
      {local / ("notes." + dead + ".tmp"), false},
      {local / ("launcher-settings-" + dead + ".tmp"), false},  // not where the settings are written
      {profile / ("launcher-session." + dead + ".tmp"), false},
  };
  for (const auto& c : cases) write_text(c.path, "token");
  const fs::path folder_named = local / ("account." + dead + "0.tmp");
  fs::create_directories(folder_named);
  const fs::path link_named = local / ("account.1" + dead + ".tmp");
  fs::create_symlink(local / "launcher-session.0.tmp", link_named);

  remove_stale_launcher_temporaries(root.path());

  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
  EXPECT_TRUE(fs::is_directory(folder_named));
  EXPECT_TRUE(fs::is_symlink(link_named));
}

// The writers name their temporaries by the forms the clean-up knows.
TEST(StaleTemporaries, TheWritersUseTheFormsTheCleanUpKnows) {
  test::IsolatedUser user;
  test::TempDir root;
  const fs::path temp = own_temporary_path(root / "runtime/client/profile", kSettingsTemporary);
  EXPECT_EQ(temp.filename().string(), "launcher-settings-" + std::to_string(platform::process_id()) + ".tmp");
  EXPECT_EQ(temporary_writer(temp.filename().string(), kSettingsTemporary), platform::process_id());
  const std::string unique = unique_temp_path(root / "data-location.json").filename().string();
  EXPECT_EQ(temporary_writer(unique, {".data-location.json.", true}), platform::process_id()) << unique;
  EXPECT_EQ(temporary_writer("launcher-session.4294967296.tmp", kSessionTemporary), std::nullopt);
  EXPECT_EQ(temporary_writer("launcher-session.+12.tmp", kSessionTemporary), std::nullopt);
}

}  // namespace
}  // namespace qb::storage
