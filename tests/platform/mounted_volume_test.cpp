// A volume mounted inside a tree is another tree: the listing calls it a link, the recursive delete
// neither enters nor removes it, and the checked copy refuses it, as for a link. Real mounts, as root.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/file_tree.hpp"
#include "storage/folder_change.hpp"
#include "support/mounted_volume.hpp"
#include "support/temp_dir.hpp"

namespace qb::platform {
namespace {

namespace fs = std::filesystem;
using test::MountedVolume;
using test::read_text;
using test::write_text;

TEST(MountedVolumeInATree, IsNeitherListedAsAFolderNorCopiedNorEmptied) {
  test::TempDir dir;
  const fs::path tree = dir / "tree";
  const fs::path volume = tree / "runtime/client/profile/volume";
  const fs::path elsewhere = dir / "elsewhere";
  struct Case {
    const char* name;
    std::function<std::unique_ptr<MountedVolume>(std::string&)> mount;
  };
  const Case cases[] = {
      {"tmpfs", [&](std::string& why) { return MountedVolume::tmpfs(volume, why); }},
      {"bind mount of the same disk", [&](std::string& why) { return MountedVolume::bind(elsewhere, volume, why); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(tree / "runtime/client/profile/settings.txt", "mine");
    fs::create_directories(elsewhere);
    std::string why_not;
    auto mounted = c.mount(why_not);
    if (!mounted) GTEST_SKIP() << why_not;
    write_text(volume / "keep.txt", "not the launcher's");

    auto listed = list_folder_no_follow(tree / "runtime/client/profile");
    ASSERT_TRUE(listed) << listed.error();
    for (const auto& entry : *listed) {
      EXPECT_EQ(entry.attributes.kind, entry.name == "volume" ? EntryKind::Link : EntryKind::File) << entry.name;
    }

    auto copied = storage::copy_tree_checked(tree, dir / "copy");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "папка или файл является ссылкой: " + volume.string());
    EXPECT_FALSE(fs::exists(dir / "copy/runtime/client/profile/volume/keep.txt"));

    EXPECT_FALSE(remove_tree_no_follow(tree));  // the folder holding the volume cannot go
    EXPECT_EQ(read_text(volume / "keep.txt"), "not the launcher's");
    EXPECT_FALSE(fs::exists(tree / "runtime/client/profile/settings.txt"));

    mounted.reset();
    fs::remove_all(tree);
    fs::remove_all(dir / "copy");
    fs::remove_all(elsewhere);
  }
}

}  // namespace
}  // namespace qb::platform
