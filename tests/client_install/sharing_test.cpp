// Sharing across the three channel folders of one data tree, checked by file identity.
#include <gtest/gtest.h>

#include "client_install/integrity.hpp"
#include "client_install/prepared_sharing/sharing.hpp"
#include "client_install/recipe.hpp"
#include "client_install/scan.hpp"
#include "platform/platform.hpp"
#include "support/unprivileged.hpp"
#include "support/release_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/sha.hpp"

namespace qb::client_install {
namespace {

namespace fs = std::filesystem;
using storage::ReleaseChannel;
using test::read_text;
using test::write_text;

// Compares file identity, not content, so two separate copies with equal bytes give false. A path
// for which no identity is returned also gives false.
bool same_file(const fs::path& a, const fs::path& b) {
  const auto ia = platform::file_identity(a);
  const auto ib = platform::file_identity(b);
  return ia && ib && *ia == *ib;
}

// Counts direct entries only, including dot names, without descending. The throwing form of the
// iterator is used, so a folder that does not exist fails the test instead of counting as zero.
std::size_t entries_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(ChannelClientFoldersTest, OnlyTheThreeChannelFolderForms) {
  const fs::path base = "/data/runtime/client";
  // The last two forms end in a slash, which leaves filename() empty in std::filesystem, so
  // recognition cannot rest on the last path component alone.
  for (const fs::path& folder : {base, base / "test-channel", base / "dev-channel", fs::path("/data/runtime/client/"),
                                 fs::path("/data/runtime/client/test-channel/")}) {
    const auto c = channel_client_folders(folder);
    ASSERT_TRUE(c) << folder;
    // Whichever of the three folders is given, the result lists the same three in a fixed order:
    // public at the base, then test, then dev below it.
    EXPECT_TRUE(platform::same_path(c->folders[0].path, base)) << folder << " -> " << c->folders[0].path;
    EXPECT_TRUE(platform::same_path(c->folders[1].path, base / "test-channel"));
    EXPECT_TRUE(platform::same_path(c->folders[2].path, base / "dev-channel"));
    EXPECT_EQ(c->folders[0].channel, ReleaseChannel::Public);
    EXPECT_EQ(c->folders[1].channel, ReleaseChannel::Test);
    EXPECT_EQ(c->folders[2].channel, ReleaseChannel::Dev);
  }
  // Each path misses an accepted form by one step: the parent alone, no runtime above client, a
  // longer folder name, an unknown child, and a folder below a channel folder.
  for (const fs::path& folder : {fs::path("/data/runtime"), fs::path("/data/client"), fs::path("/data/runtime/clients"),
                                 fs::path("/data/runtime/client/other-channel"), fs::path("/x/runtime/client/test-channel/y")}) {
    EXPECT_FALSE(channel_client_folders(folder)) << folder;
  }
}

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call takes no argument, so what it clears is not tied to one fixture. Clearing it first
    // keeps an earlier test's verdict from answering for this test's folders.
    clear_prepared_verification_cache();
    // Covers a file at the root, a larger one in a subfolder and a one-byte one two levels down,
    // so linking has to recreate nested folders.
    files_ = {{"tessark-resources.json", "{\"r\":1}"},
              {"assets/a.png", test::sample_content("a", 100000)},
              {"data/deep/b.json", "b"}};
  }
  fs::path folder(ReleaseChannel c) const { return tree_.folder(c); }
  fs::path prepared(ReleaseChannel c) const { return tree_.prepared(c); }

  // Must stay declared before tree_, whose initialiser reads dir_.path(); members are built in
  // declaration order.
  test::TempDir dir_;
  test::ChannelTree tree_{dir_.path() / "root"};
  std::map<std::string, std::string> files_;
  // Tests that need another recipe use 64 'f' characters, so the two differ in content but not in
  // length.
  const std::string recipe_ = std::string(64, 'b');
};

TEST_F(SharingTest, AdoptsAPreparedFolderOfTheSameRecipeAsHardLinks) {
  tree_.write_prepared(ReleaseChannel::Dev, files_);
  tree_.write_recipe(ReleaseChannel::Dev, recipe_);
  // The test channel has an older prepared folder of another recipe.
  tree_.write_prepared(ReleaseChannel::Test, {{"old.txt", "old"}});
  tree_.write_recipe(ReleaseChannel::Test, std::string(64, 'f'));

  // The argument is the receiving folder; the source is found among the other channels. Public
  // starts with neither a prepared folder nor a recipe file, so both checked below must come from
  // this call.
  ASSERT_TRUE(adopt_prepared_from_other_channel(folder(ReleaseChannel::Public), recipe_));
  for (const auto& [path, content] : files_) {
    // Identity is checked because equal bytes would also hold for a plain copy.
    EXPECT_TRUE(same_file(prepared(ReleaseChannel::Public) / path, prepared(ReleaseChannel::Dev) / path)) << path;
  }
  // The record is a file of its own, with the same bytes.
  EXPECT_FALSE(same_file(prepared(ReleaseChannel::Public) / ".quillbrook-integrity.json",
                         prepared(ReleaseChannel::Dev) / ".quillbrook-integrity.json"));
  EXPECT_EQ(read_text(prepared(ReleaseChannel::Public) / ".quillbrook-integrity.json"),
            read_text(prepared(ReleaseChannel::Dev) / ".quillbrook-integrity.json"));
  EXPECT_TRUE(recipe_file_matches(folder(ReleaseChannel::Public), recipe_));
  EXPECT_TRUE(verify_prepared_resources(folder(ReleaseChannel::Public), true));
  // A folder left over from the swap would raise the count to three.
  EXPECT_EQ(entries_in(folder(ReleaseChannel::Public) / "prepared"), 2u);  // 26.3 and the recipe file
}

TEST_F(SharingTest, NeverAdoptsAnotherRecipeOrItself) {
  tree_.write_prepared(ReleaseChannel::Test, files_);
  tree_.write_recipe(ReleaseChannel::Test, std::string(64, 'f'));
  // Public is the one channel holding the wanted recipe, so the refusal below shows that a folder
  // is not taken as its own source.
  tree_.write_prepared(ReleaseChannel::Public, {{"mine.txt", "mine"}});
  tree_.write_recipe(ReleaseChannel::Public, recipe_);
  EXPECT_FALSE(adopt_prepared_from_other_channel(folder(ReleaseChannel::Public), recipe_));
  EXPECT_EQ(read_text(prepared(ReleaseChannel::Public) / "mine.txt"), "mine");
  // This path has none of the channel folder forms, so there are no sibling channels to search and
  // the answer is a plain false.
  EXPECT_FALSE(adopt_prepared_from_other_channel(dir_ / "not-a-channel", recipe_));
}

TEST_F(SharingTest, AFailedAdoptionRollsBackAndTriesTheNextChannel) {
  // The test channel's folder lists the recorded names but one file's content is damaged: linking
  // works, the full check fails, the swap rolls back and the dev channel supplies the folder.
  tree_.write_prepared(ReleaseChannel::Test, files_);
  // Written after the record, which still holds the digest of "b". "X" is also one byte long, so
  // comparing names and sizes finds nothing and only hashing the content shows the damage.
  write_text(prepared(ReleaseChannel::Test) / "data/deep/b.json", "X");
  tree_.write_recipe(ReleaseChannel::Test, recipe_);
  tree_.write_prepared(ReleaseChannel::Dev, files_);
  tree_.write_recipe(ReleaseChannel::Dev, recipe_);
  tree_.write_prepared(ReleaseChannel::Public, {{"mine.txt", "mine"}});

  ASSERT_TRUE(adopt_prepared_from_other_channel(folder(ReleaseChannel::Public), recipe_));
  // The identity tells which channel supplied the folder: the undamaged dev one, not the test one.
  EXPECT_TRUE(same_file(prepared(ReleaseChannel::Public) / "assets/a.png", prepared(ReleaseChannel::Dev) / "assets/a.png"));
  // Adoption replaces the whole folder; a file only the old one had is not merged into the new
  // one.
  EXPECT_FALSE(fs::exists(prepared(ReleaseChannel::Public) / "mine.txt"));

  // When no channel can supply it, the old folder stays.
  test::TempDir other;
  // A second tree under its own root, where dev has nothing, so the damaged test folder is the
  // only candidate.
  test::ChannelTree t(other.path());
  t.write_prepared(ReleaseChannel::Test, files_);
  write_text(t.prepared(ReleaseChannel::Test) / "data/deep/b.json", "X");
  t.write_recipe(ReleaseChannel::Test, recipe_);
  t.write_prepared(ReleaseChannel::Public, {{"mine.txt", "mine"}});
  EXPECT_FALSE(adopt_prepared_from_other_channel(t.folder(ReleaseChannel::Public), recipe_));
  EXPECT_EQ(read_text(t.prepared(ReleaseChannel::Public) / "mine.txt"), "mine");
  // The old folder must be back under its real name, with nothing left under the set-aside name.
  EXPECT_FALSE(fs::exists(t.folder(ReleaseChannel::Public) / "prepared/.quillbrook-previous-26.3"));
}

TEST_F(SharingTest, ALinkedOtherPreparedFolderIsSkipped) {
  tree_.write_prepared(ReleaseChannel::Test, files_);
  tree_.write_recipe(ReleaseChannel::Test, recipe_);
  // Moves the real folder away to free its name for the link. The recipe file sits beside the
  // folder, not in it, so it stays and still matches; the link is the only reason left to refuse.
  fs::rename(prepared(ReleaseChannel::Test), dir_ / "real-26.3");
  fs::create_directory_symlink(dir_ / "real-26.3", prepared(ReleaseChannel::Test));
  EXPECT_FALSE(adopt_prepared_from_other_channel(folder(ReleaseChannel::Public), recipe_));
}

TEST_F(SharingTest, SharesIdenticalFilesWithOtherChannels) {
  tree_.write_prepared(ReleaseChannel::Public, files_);
  auto test_files = files_;
  test_files["data/deep/b.json"] = "different";  // same path, other digest: stays its own
  test_files["only-test.txt"] = "t";
  // The returned record text is kept to prove later that sharing did not rewrite it.
  const std::string test_record = tree_.write_prepared(ReleaseChannel::Test, test_files);
  tree_.write_prepared(ReleaseChannel::Dev, files_);
  write_text(folder(ReleaseChannel::Test) / "prepared/.quillbrook-resource-link", "leftover");

  // Public is the source here: the other channels' matching files become links to its files.
  share_prepared_with_other_channels(folder(ReleaseChannel::Public));

  const auto pub = prepared(ReleaseChannel::Public);
  for (const auto c : {ReleaseChannel::Test, ReleaseChannel::Dev}) {
    EXPECT_TRUE(same_file(pub / "assets/a.png", prepared(c) / "assets/a.png"));
    EXPECT_TRUE(same_file(pub / "tessark-resources.json", prepared(c) / "tessark-resources.json"));
    EXPECT_FALSE(fs::exists(folder(c) / "prepared/.quillbrook-resource-link"));
  }
  EXPECT_TRUE(same_file(pub / "data/deep/b.json", prepared(ReleaseChannel::Dev) / "data/deep/b.json"));
  EXPECT_FALSE(same_file(pub / "data/deep/b.json", prepared(ReleaseChannel::Test) / "data/deep/b.json"));
  EXPECT_EQ(read_text(prepared(ReleaseChannel::Test) / "data/deep/b.json"), "different");
  // The other channels' records are untouched and still hold.
  EXPECT_EQ(read_text(prepared(ReleaseChannel::Test) / ".quillbrook-integrity.json"), test_record);
  // Replacing files by links must leave each channel valid against its own record, including test
  // with its differing and extra files.
  for (const auto c : {ReleaseChannel::Public, ReleaseChannel::Test, ReleaseChannel::Dev}) {
    EXPECT_TRUE(verify_prepared_resources(folder(c), true));
  }
  // Running it again changes nothing.
  const auto before = platform::file_identity(prepared(ReleaseChannel::Test) / "assets/a.png");
  share_prepared_with_other_channels(folder(ReleaseChannel::Public));
  EXPECT_EQ(*before, *platform::file_identity(prepared(ReleaseChannel::Test) / "assets/a.png"));
}

TEST_F(SharingTest, AFileWhoseContentLiesAboutItsRecordIsNotShared) {
  tree_.write_prepared(ReleaseChannel::Public, files_);
  tree_.write_prepared(ReleaseChannel::Test, files_);
  // This channel's own file was damaged after its record was written: it must not spread.
  write_text(prepared(ReleaseChannel::Public) / "data/deep/b.json", "B");
  // "B" has the same length as the recorded "b", so the source's content has to be checked against
  // its record before it is linked anywhere.
  share_prepared_with_other_channels(folder(ReleaseChannel::Public));
  EXPECT_EQ(read_text(prepared(ReleaseChannel::Test) / "data/deep/b.json"), "b");
  EXPECT_FALSE(same_file(prepared(ReleaseChannel::Public) / "data/deep/b.json",
                         prepared(ReleaseChannel::Test) / "data/deep/b.json"));
  // The refusal is per file: one damaged file does not stop the intact ones from being shared.
  EXPECT_TRUE(same_file(prepared(ReleaseChannel::Public) / "assets/a.png",
                        prepared(ReleaseChannel::Test) / "assets/a.png"));
}

TEST_F(SharingTest, ClientBinariesComeFromAnotherChannel) {
  const test::ManifestBuilder manifest;
  tree_.write_client_files(ReleaseChannel::Dev, manifest);
  const auto entries = manifest.entries();
  const fs::path pub = folder(ReleaseChannel::Public);

  for (const auto& entry : entries) {
    // Only paths under client/ may come from another channel. For the rest the call must return
    // false, even though dev was filled from the same manifest.
    const bool shared = entry.path.starts_with("client/");
    EXPECT_EQ(link_client_file_from_other_channel(pub, entry), shared) << entry.path;
    if (shared) {
      EXPECT_TRUE(same_file(pub / entry.path, folder(ReleaseChannel::Dev) / entry.path)) << entry.path;
    }
  }
  EXPECT_FALSE(fs::exists(pub / "support/quillbrook-prepare.exe"));
  // The test never creates this folder, so the linking call must have made it. No temporary name
  // may remain beside the finished links.
  for (const auto& e : fs::directory_iterator(pub / "client")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".quillbrook-download-")) << e.path();
  }
}

TEST_F(SharingTest, ClientBinaryOfAnotherSizeOrDigestIsNotTaken) {
  // The size 5 is the length of "right", so a candidate must match both this length and the
  // digest.
  const ClientFileEntry entry{"client/dxcompiler.dll", sha256_hex("right"), 5};
  // This text is 16 bytes long, so the size alone rules it out.
  write_text(folder(ReleaseChannel::Test) / entry.path, "longer than five");
  write_text(folder(ReleaseChannel::Dev) / entry.path, "wrong");  // same size, other digest
  const fs::path pub = folder(ReleaseChannel::Public);
  EXPECT_FALSE(link_client_file_from_other_channel(pub, entry));
  EXPECT_FALSE(fs::exists(pub / entry.path));
  // The folder exists but is empty; had it not been created, the count would throw.
  EXPECT_EQ(entries_in(pub / "client"), 0u);  // the temporary link was removed

  // The same entry now succeeds, so the earlier refusal is not remembered.
  write_text(folder(ReleaseChannel::Dev) / entry.path, "right");
  EXPECT_TRUE(link_client_file_from_other_channel(pub, entry));
  EXPECT_TRUE(same_file(pub / entry.path, folder(ReleaseChannel::Dev) / entry.path));
}

TEST_F(SharingTest, ClientBinaryBehindALinkIsNotTaken) {
  const ClientFileEntry entry{"client/vcruntime140.dll", sha256_hex("right"), 5};
  write_text(dir_ / "elsewhere/client/vcruntime140.dll", "right");
  fs::create_directories(folder(ReleaseChannel::Test));
  // The link stands at the client folder, not at the file. The file reached through it has the
  // right size and digest, so only a check of the folders on the way can refuse it.
  test::create_player_link(dir_ / "elsewhere/client", folder(ReleaseChannel::Test) / "client");
  EXPECT_FALSE(link_client_file_from_other_channel(folder(ReleaseChannel::Public), entry));
}

TEST_F(SharingTest, DownloadPlanTakesSharedBinariesAndSkipsExporterFilesWhilePreparedIsValid) {
  test::ManifestBuilder manifest;
  // Adds a third exporter file to the two the builder already has, which gives the 3 subtracted
  // below.
  manifest.file("support/exporters/a/B.class", "class");
  tree_.write_client_files(ReleaseChannel::Test, manifest);
  const auto entries = manifest.entries();
  const fs::path pub = folder(ReleaseChannel::Public);
  // Already correct in place, so it is counted as checked but not planned.
  write_text(pub / "support/research-lock.json", manifest.content("support/research-lock.json"));
  write_text(pub / "support/tessark-prepare.exe", "damaged");

  const auto plan = select_files_to_download(entries, true, pub);
  std::vector<std::string> planned;
  for (const auto* e : plan.files) planned.push_back(e->path);
  // No client/ path is planned although public had none, since they were taken from the test
  // channel. The support programs are planned even though test was given them too.
  EXPECT_EQ(planned, (std::vector<std::string>{"support/quillbrook-prepare.exe", "support/tessark-prepare.exe"}));
  EXPECT_EQ(plan.checked_files, entries.size() - 3);  // exporter sources, exporters manifest and the class

  const auto unprepared = select_files_to_download(entries, false, pub);
  EXPECT_EQ(unprepared.checked_files, entries.size());
  // The two programs planned before plus the three exporter files that are now needed.
  EXPECT_EQ(unprepared.files.size(), 5u);
}

}  // namespace
}  // namespace qb::client_install
