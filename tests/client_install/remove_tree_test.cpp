// The one recursive delete: it removes links below the target as links and never follows them.
#include <gtest/gtest.h>

#include "platform/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Places a folder link, a file link and a dangling link at different depths, so the delete meets
// each kind while walking down.
TEST(RemoveTreeNoFollowTest, LinksInsideAreRemovedNotFollowed) {
  test::TempDir dir;
  const fs::path outside = dir / "outside";
  write_text(outside / "keep.txt", "keep");
  write_text(dir / "tree/a/b/file.txt", "x");
  fs::create_directory_symlink(outside, dir / "tree/a/folder-link");
  fs::create_symlink(outside / "keep.txt", dir / "tree/a/b/file-link");
  fs::create_symlink(dir / "nowhere", dir / "tree/dangling");

  ASSERT_TRUE(remove_tree_no_follow(dir / "tree"));
  // Looks at the name itself. A plain exists would follow a link and report a dangling one as
  // gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
}

// The target need not be a folder: a link is removed without touching what it names, a file is
// deleted, and a missing path counts as success, so callers need not check first.
TEST(RemoveTreeNoFollowTest, TheTargetItselfAsLinkFileOrMissing) {
  test::TempDir dir;
  write_text(dir / "outside/keep.txt", "keep");
  fs::create_directory_symlink(dir / "outside", dir / "target-link");
  ASSERT_TRUE(remove_tree_no_follow(dir / "target-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "target-link")));
  EXPECT_EQ(read_text(dir / "outside/keep.txt"), "keep");

  write_text(dir / "file", "x");
  EXPECT_TRUE(remove_tree_no_follow(dir / "file"));
  EXPECT_FALSE(fs::exists(dir / "file"));
  EXPECT_TRUE(remove_tree_no_follow(dir / "missing"));
}

// A separator at the end of a path makes the kernel follow a final link; the delete and the
// attribute read must still see the link itself.
TEST(RemoveTreeNoFollowTest, ATrailingSeparatorDoesNotLeadThroughTheLink) {
  test::TempDir dir;
  write_text(dir / "outside/keep.txt", "keep");
  fs::create_directory_symlink(dir / "outside", dir / "target-link");
  // Appends the separator to the raw string so that it stays at the end of the path.
  const fs::path with_separator = fs::path((dir / "target-link").native() + "/");
  const auto attrs = file_attributes_no_follow(with_separator);
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->kind, EntryKind::Link);

  // Two separators must be handled as well, so stripping a single one would not be enough.
  ASSERT_TRUE(remove_tree_no_follow(fs::path((dir / "target-link").native() + "//")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "target-link")));
  EXPECT_EQ(read_text(dir / "outside/keep.txt"), "keep");

  // The same ending on a real folder must still delete the whole tree.
  write_text(dir / "tree/a/file.txt", "x");
  ASSERT_TRUE(remove_tree_no_follow(fs::path((dir / "tree").native() + "/")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
}

// Missing is an ordinary kind in a successful result, not an error, so callers have to look at the
// kind.
TEST(FileAttributesTest, KindsSizesAndStamps) {
  test::TempDir dir;
  write_text(dir / "f", "12345");
  const auto f = file_attributes_no_follow(dir / "f");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, EntryKind::File);
  EXPECT_EQ(f->size, 5u);
  EXPECT_NE(f->last_write, 0);
  EXPECT_NE(f->creation, 0);
  fs::create_symlink(dir / "f", dir / "l");
  EXPECT_EQ(file_attributes_no_follow(dir / "l")->kind, EntryKind::Link);
  EXPECT_EQ(file_attributes_no_follow(dir / "missing")->kind, EntryKind::Missing);
  // Here a parent of the path is a file, not a folder. That also counts as Missing.
  EXPECT_EQ(file_attributes_no_follow(dir / "f/below")->kind, EntryKind::Missing);

  ASSERT_TRUE(platform::create_hard_link(dir / "f", dir / "h"));
  // Two names of the same data share one identity, which is how hard links can be recognised.
  EXPECT_EQ(*file_identity(dir / "f"), *file_identity(dir / "h"));
  // The second attempt fails because the name is taken; an existing entry is not replaced.
  EXPECT_FALSE(platform::create_hard_link(dir / "f", dir / "h"));
}

}  // namespace
}  // namespace qb::platform
