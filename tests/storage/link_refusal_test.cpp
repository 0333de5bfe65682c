// Link refusal on real links in temporary trees, the player-data marker and the managed-root test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "storage/data_root.hpp"
#include "storage/link_refusal.hpp"
#include "storage/player_data.hpp"
#include "support/current_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace qb::storage {
namespace {

using test::EnvGuard;
using test::IsolatedUser;
using test::read_text;
using test::TempDir;
using test::write_text;

class LinkTree : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(dir / "folder/file", "x");
    fs::create_directory_symlink(dir / "folder", dir / "folder-link");
    fs::create_symlink(dir / "folder/file", dir / "file-link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_symlink("folder/file", dir / "relative-link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  }
  TempDir dir;
};

TEST_F(LinkTree, EnsureNotLinkResults) {
  struct Case {
    const char* rel;
    std::optional<bool> ok;  // none: the link refusal
  };
  const std::vector<Case> cases = {
      {"folder", true},          {"folder/file", true},    {"fifo", true},
      {"absent", false},         {"absent/deeper", false}, {"folder/file/below", false},
      {"folder-link", std::nullopt}, {"file-link", std::nullopt}, {"dangling", std::nullopt},
      {"relative-link", std::nullopt}, {"folder-link/", std::nullopt}, {"folder-link//", std::nullopt},
      // Only the path itself is examined: an entry reached through a linked folder is no link.
      {"folder-link/file", true},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / c.rel;
    const auto r = ensure_not_link(p);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.rel << ": " << r.error();
      EXPECT_EQ(*r, *c.ok) << c.rel;
    } else {
      ASSERT_FALSE(r.has_value()) << c.rel;
      EXPECT_EQ(r.error(), "папка или файл является ссылкой: " + p.string());
    }
  }
  // Nothing was followed or removed.
  EXPECT_EQ(read_text(dir / "folder/file"), "x");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

TEST_F(LinkTree, RefusalShowsAnInvalidPathWithReplacementCharacters) {
  const fs::path odd = dir / "bad\xFFname";
  fs::create_symlink(dir / "folder", odd);
  const auto r = ensure_not_link(odd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "папка или файл является ссылкой: " + (dir / "bad\xEF\xBF\xBDname").string());
}

TEST_F(LinkTree, IsPlainFile) {
  EXPECT_TRUE(is_plain_file(dir / "folder/file"));
  EXPECT_FALSE(is_plain_file(dir / "fifo"));  // a named pipe would hang its reader
  EXPECT_TRUE(is_plain_file(dir / "folder-link/file"));
  EXPECT_FALSE(is_plain_file(dir / "folder"));
  EXPECT_FALSE(is_plain_file(dir / "file-link"));
  EXPECT_FALSE(is_plain_file(dir / "dangling"));
  EXPECT_FALSE(is_plain_file(dir / "absent"));
}

TEST(PlayerDataMarker, OnlyTheSingleByteOneMarks) {
  TempDir dir;
  struct Case {
    std::string content;
    bool marked;
  };
  const std::vector<Case> cases = {{"1", true},      {"1\n", false}, {"1\r\n", false}, {" 1", false},
                                   {"", false},      {"0", false},   {"11", false},    {"\xEF\xBB\xBF" "1", false},
                                   {"true", false}};
  for (const auto& c : cases) {
    write_text(dir / ".quillbrook-player-data", c.content);
    EXPECT_EQ(has_player_data_marker(dir.path()), c.marked) << "content: " << c.content;
  }
  fs::remove(dir / ".quillbrook-player-data");
  EXPECT_FALSE(has_player_data_marker(dir.path()));
  fs::create_directory(dir / ".quillbrook-player-data");
  EXPECT_FALSE(has_player_data_marker(dir.path()));
  EXPECT_FALSE(has_player_data_marker(dir / "absent"));
}

TEST(PlayerDataMarker, WriteCreatesTheFolderAndReplacesContent) {
  TempDir dir;
  const fs::path folder = dir / "a/b/runtime/client";
  ASSERT_TRUE(write_player_data_marker(folder));
  EXPECT_EQ(read_text(folder / ".quillbrook-player-data"), "1");
  write_text(folder / ".quillbrook-player-data", "something longer\n");
  ASSERT_TRUE(write_player_data_marker(folder));
  EXPECT_EQ(read_text(folder / ".quillbrook-player-data"), "1");
  EXPECT_TRUE(has_player_data_marker(folder));
}

TEST(PlayerDataMarker, LinkedMarkerIsUnmarkedAndNeverWrittenThrough) {
  TempDir dir;
  write_text(dir / "elsewhere", "1");
  fs::create_directories(dir / "client");
  fs::create_symlink(dir / "elsewhere", dir / "client/.quillbrook-player-data");
  EXPECT_FALSE(has_player_data_marker(dir / "client"));
  write_text(dir / "elsewhere", "keep");
  const auto r = write_player_data_marker(dir / "client");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "папка или файл является ссылкой: " + (dir / "client/.quillbrook-player-data").string());
  EXPECT_EQ(read_text(dir / "elsewhere"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / "client/.quillbrook-player-data"));

  // A dangling link is refused the same way, and nothing is created at its target.
  fs::remove(dir / "client/.quillbrook-player-data");
  fs::create_symlink(dir / "created-through-link", dir / "client/.quillbrook-player-data");
  EXPECT_FALSE(write_player_data_marker(dir / "client"));
  EXPECT_FALSE(fs::exists(dir / "created-through-link"));
}

TEST(PlayerDataMarker, WriteFailsWhenTheFolderCannotBeMade) {
  TempDir dir;
  write_text(dir / "blocker", "x");
  const auto r = write_player_data_marker(dir / "blocker/client");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();
}

class DefaultMarking : public ::testing::Test {
 protected:
  IsolatedUser user;
  fs::path local() const { return user.local_app_data() / "Quillbrook"; }
};

TEST_F(DefaultMarking, MarksOnlyTheDefaultLocalFolder) {
  ASSERT_TRUE(mark_default_player_data(local()));
  EXPECT_EQ(read_text(local() / "runtime/client/.quillbrook-player-data"), "1");

  // The same path written differently still counts.
  fs::remove_all(local());
  ASSERT_TRUE(mark_default_player_data(user.local_app_data().string() + "//Quillbrook/./"));
  EXPECT_TRUE(has_player_data_marker(local() / "runtime/client"));

  TempDir other;
  ASSERT_TRUE(mark_default_player_data(other.path()));
  EXPECT_FALSE(fs::exists(other / "runtime"));
  ASSERT_TRUE(mark_default_player_data(user.local_app_data() / "quillbrook"));
  EXPECT_FALSE(fs::exists(user.local_app_data() / "quillbrook"));
}

TEST_F(DefaultMarking, NothingWithoutALocalFolder) {
  EnvGuard local_env("LOCALAPPDATA", nullptr);
  EnvGuard xdg("XDG_DATA_HOME", nullptr);
  EnvGuard home("HOME", nullptr);
  ASSERT_TRUE(mark_default_player_data(local()));
  EXPECT_FALSE(fs::exists(local()));
}

TEST_F(DefaultMarking, FailureIsReturned) {
  write_text(local() / "runtime/client", "a file where the folder should be");
  EXPECT_FALSE(mark_default_player_data(local()));
}

TEST_F(DefaultMarking, IsManagedDataRoot) {
  TempDir root;
  const fs::path resources = root / "runtime/client/prepared/26.3/tessark-resources.json";
  // Empty folder: no.
  EXPECT_FALSE(is_managed_data_root(root.path()));
  // Unmarked with prepared resources: yes.
  write_text(resources, "{}");
  EXPECT_TRUE(is_managed_data_root(root.path()));
  // Marked and not named in data-location.json: no, even with the resources.
  ASSERT_TRUE(write_player_data_marker(root / "runtime/client"));
  EXPECT_FALSE(is_managed_data_root(root.path()));
  // Named in data-location.json: yes, whatever the folder holds.
  ASSERT_TRUE(write_data_location(local() / "data-location.json", root.path()));
  EXPECT_TRUE(is_managed_data_root(root.path()));
  EXPECT_TRUE(is_managed_data_root(root.path() / "."));
  fs::remove(local() / "data-location.json");
  // The resources file must be a plain file, not a folder or a link.
  fs::remove(root / "runtime/client/.quillbrook-player-data");
  fs::remove(resources);
  fs::create_directory(resources);
  EXPECT_FALSE(is_managed_data_root(root.path()));
  fs::remove(resources);
  write_text(root / "real.json", "{}");
  fs::create_symlink(root / "real.json", resources);
  EXPECT_FALSE(is_managed_data_root(root.path()));
}

}  // namespace
}  // namespace qb::storage

namespace qb::storage {
namespace {

// A link above the data root passes only when the system placed it: owned by root, in a folder owned
// by root that no one else may write (as a /home that is a link). Every other link on the way fails.
TEST(LinksOnTheWay, OnlyASystemPlacedAncestorLinkPasses) {
  test::TempDir dir;
  test::write_text(dir / "real/file", "x");
  test::create_links_on_the_way(dir.path(), dir / "real");
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* path;
    bool passes;
  };
  const Case cases[] = {
      {"real/file", true},
      {"closed/home/file", root},   // only root can place a root-owned link
      {"open/home/file", false},    // a folder others may write
      {"players/file", false},      // a link of the player's
      {"closed/home", false},       // the path itself is never a link
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_link_on_the_way(dir / c.path), c.passes) << c.path;
  }
}

}  // namespace
}  // namespace qb::storage
