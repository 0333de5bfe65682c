// The install folder check, the executable replacement with its backup and retries (through a file
// operations seam that refuses what the script says), and the leftover names and clean-up.
#include <unistd.h>

#include <gtest/gtest.h>

#include "launcher_install/install_folder_files.hpp"
#include "storage/player_data.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace qb::test {
namespace {

namespace li = qb::launcher_install;
namespace fs = std::filesystem;
using platform::RenameError;
using platform::RenameFault;

constexpr const char* kTag = "0123456789abcdef";

// The system's operations, except that the renames the script names are refused.
class ScriptedOps final : public platform::ReplacementFileOps {
 public:
  // One entry per rename call, in order; none lets the call through. Calls past the script repeat its
  // last entry when `repeat_last`, else go through.
  std::vector<std::optional<RenameFault>> renames;
  bool repeat_last = false;
  bool refuse_remove = false;
  mutable std::vector<std::pair<fs::path, fs::path>> calls;

  std::expected<void, RenameError> rename_replacing(const fs::path& from, const fs::path& to) const override {
    const std::size_t i = calls.size();
    calls.emplace_back(from, to);
    std::optional<RenameFault> refusal;
    if (i < renames.size()) refusal = renames[i];
    else if (repeat_last && !renames.empty()) refusal = renames.back();
    if (refusal) return std::unexpected(RenameError{*refusal, "refused " + std::to_string(i + 1)});
    return platform::system_replacement_file_ops().rename_replacing(from, to);
  }
  bool exists_as_file(const fs::path& path) const override {
    return platform::system_replacement_file_ops().exists_as_file(path);
  }
  Result<void> remove_file(const fs::path& path) const override {
    if (refuse_remove) return fail("busy");
    return platform::system_replacement_file_ops().remove_file(path);
  }
};

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(staging_, "new launcher");
    write_text(target_, "old launcher");
  }
  Result<void> replace(const ScriptedOps& ops) {
    return li::replace_launcher_exe(staging_, target_, kTag, ops, {std::chrono::milliseconds(40), std::chrono::milliseconds(1)});
  }
  TempDir dir_;
  fs::path staging_ = dir_ / ".quillbrook-stage-0123456789abcdef.bin";
  fs::path target_ = dir_ / "QuillbrookLauncher.exe";
  fs::path backup_ = dir_ / "QuillbrookLauncher.0123456789abcdef.old";
};

TEST_F(Replacement, PlainRenameReplacesTheTarget) {
  ScriptedOps ops;
  ASSERT_TRUE(replace(ops));
  EXPECT_EQ(read_text(target_), "new launcher");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"QuillbrookLauncher.exe"});
}

TEST_F(Replacement, RefusedRenameMovesTheRunningExecutableAsideAndKeepsAnUndeletableBackup) {
  ScriptedOps ops;
  ops.renames = {RenameFault::PermissionDenied};
  ops.refuse_remove = true;
  ASSERT_TRUE(replace(ops));
  EXPECT_EQ(read_text(target_), "new launcher");
  EXPECT_EQ(read_text(backup_), "old launcher");
  ASSERT_EQ(ops.calls.size(), 3u);
  EXPECT_EQ(ops.calls[1], std::make_pair(target_, backup_));
}

TEST_F(Replacement, LockedTargetIsRetriedUntilTheDeadlineAndStaysUnchanged) {
  ScriptedOps ops;
  ops.renames = {RenameFault::WouldBlock};
  ops.repeat_last = true;
  auto replaced = replace(ops);
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().starts_with("Не удалось сохранить прежний EXE (")) << replaced.error();
  EXPECT_GE(ops.calls.size(), 4u);  // at least two attempts of two renames
  EXPECT_EQ(read_text(target_), "old launcher");
  EXPECT_EQ(read_text(staging_), "new launcher");
}

TEST_F(Replacement, FailedSecondRenameRestoresTheOldExecutableWithoutRetry) {
  ScriptedOps ops;
  ops.renames = {RenameFault::PermissionDenied, std::nullopt, RenameFault::Other};
  auto replaced = replace(ops);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "refused 3");
  EXPECT_EQ(ops.calls.size(), 4u);  // the restore, then no second attempt
  EXPECT_EQ(read_text(target_), "old launcher");
  EXPECT_FALSE(fs::exists(backup_));
}

TEST_F(Replacement, MissingTargetIsCreatedAndMissingStagingIsNotRetried) {
  fs::remove(target_);
  ScriptedOps ops;
  ASSERT_TRUE(replace(ops));
  EXPECT_EQ(read_text(target_), "new launcher");
  fs::remove(target_);  // neither file: the one rename fails and is not tried again
  ScriptedOps again;
  auto missing = replace(again);
  ASSERT_FALSE(missing);
  EXPECT_EQ(again.calls.size(), 1u);
}

TEST(LeftoverNames, Table) {
  const std::string tag = kTag;
  const std::vector<std::pair<std::string, bool>> cases = {
      {".quillbrook-stage-" + tag + ".bin", true},
      {".quillbrook-stage-" + tag + ".download-7", true},
      {".quillbrook-stage-" + tag + ".download-4294967295", true},
      {".quillbrook-stage-0123456789abcdeF.bin", false},
      {".quillbrook-stage-0123456789abcde.bin", false},
      {".quillbrook-stage-" + tag + ".download-0", false},
      {".quillbrook-stage-" + tag + ".download-4294967296", false},
      {".quillbrook-stage-" + tag + ".download-+7", false},
      {".quillbrook-stage-" + tag, false},
      {".quillbrook-version-" + tag, true},
      {".quillbrook-version-" + tag + "0", false},
      {"QuillbrookLauncher." + tag + ".old", true},
      {"quillbrookLauncher." + tag + ".old", false},
      {"QuillbrookLauncher." + tag + ".OLD", false},
      {".quillbrook-download-" + tag, true},
      {".quillbrook-download-" + tag.substr(1), false},
      {"QuillbrookLauncher.exe", false},
      {".quillbrook-part-" + std::string(64, 'a') + ".bin", false},
      {"short", false},
  };
  for (const auto& [name, leftover] : cases) EXPECT_EQ(li::classify_launcher_temp_file(name), leftover) << name;
}

TEST(InstallFolderCheck, RefusalsAndCreation) {
  TempDir dir;
  auto relative = li::prepare_install_folder("relative/folder");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "Выберите абсолютный путь к папке.");
  EXPECT_FALSE(fs::exists("relative"));

  fs::create_directories(dir / "real");
  create_player_link(dir / "real", dir / "junction");
  auto under_link = li::prepare_install_folder(dir / "junction/games");
  ASSERT_FALSE(under_link);
  EXPECT_TRUE(under_link.error().starts_with("Папка установки: ")) << under_link.error();
  EXPECT_FALSE(fs::exists(dir / "real/games"));

  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "linked");
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked/runtime");
  auto runtime_link = li::prepare_install_folder(dir / "linked");
  ASSERT_FALSE(runtime_link);
  EXPECT_TRUE(runtime_link.error().starts_with("Папка игры: ")) << runtime_link.error();

  ASSERT_TRUE(li::prepare_install_folder(dir / "new/install"));
  EXPECT_TRUE(fs::is_directory(dir / "new/install"));
  EXPECT_FALSE(fs::exists(dir / "new/install/runtime"));
}

// Links above the install folder follow the one rule of the data folders: a link only the system could
// have placed (owned by root, in a folder of root's that nobody else may write, as a /home that is a
// link) is part of the machine and accepted; any other link on the way is refused.
TEST(InstallFolderCheck, LinksOnTheWayFollowTheSystemLinkRule) {
  TempDir dir;
  fs::create_directories(dir / "real");
  create_links_on_the_way(dir.path(), dir / "real");
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* folder;
    bool accepted;
  };
  const Case cases[] = {
      {"closed/home/player/Quillbrook", root},  // only root can place a root-owned link
      {"open/home/player/Quillbrook", false},   // a folder others may write
      {"players/Quillbrook", false},            // a link of the player's
      {"closed/home", false},                   // the folder itself is never a link
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto prepared = li::prepare_install_folder(dir / c.folder);
    EXPECT_EQ(prepared.has_value(), c.accepted) << (prepared ? "" : prepared.error());
    if (!c.accepted) {
      EXPECT_TRUE(prepared.error().starts_with("Папка установки: ")) << prepared.error();
    }
  }
  EXPECT_EQ(fs::is_directory(dir / "real/player/Quillbrook"), root);
}

TEST(LeftoverCleanUp, OnlyTheInstalledFolderOfTheRunningLauncherIsScanned) {
  TempDir dir;
  const fs::path folder = dir / "install";
  const std::string tag = kTag;
  const std::vector<std::string> leftovers = {".quillbrook-stage-" + tag + ".bin", ".quillbrook-version-" + tag,
                                              "QuillbrookLauncher." + tag + ".old"};
  const auto populate = [&] {
    write_text(folder / "QuillbrookLauncher.exe", "launcher");
    for (const auto& name : leftovers) write_text(folder / name, "x");
  };
  populate();
  write_text(dir / "outside", "keep");
  fs::create_symlink(dir / "outside", folder / (".quillbrook-download-" + tag));
  fs::create_directories(folder / (".quillbrook-version-" + std::string("fedcba9876543210")));
  write_text(folder / "notes.txt", "keep");

  // No marker: nothing happens.
  li::clean_launcher_leftovers(folder, folder / "QuillbrookLauncher.exe");
  EXPECT_TRUE(fs::exists(folder / leftovers[0]));

  ASSERT_TRUE(storage::write_player_data_marker(folder / "runtime/client"));
  // The running launcher is another file: nothing happens.
  write_text(dir / "other.exe", "launcher");
  li::clean_launcher_leftovers(folder, dir / "other.exe");
  EXPECT_TRUE(fs::exists(folder / leftovers[0]));

  li::clean_launcher_leftovers(folder, folder / "QuillbrookLauncher.exe");
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::is_symlink(folder / (".quillbrook-download-" + tag)));
  EXPECT_EQ(read_text(dir / "outside"), "keep");
  EXPECT_TRUE(fs::is_directory(folder / ".quillbrook-version-fedcba9876543210"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_TRUE(fs::exists(folder / "QuillbrookLauncher.exe"));
}

}  // namespace
}  // namespace qb::test
