// The resource recipe, the recipe file and the prepared swap with its rollback.
#include <gtest/gtest.h>

#include "client_install/integrity.hpp"
#include "client_install/recipe.hpp"
#include "client_install/release_source.hpp"
#include "support/release_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/sha.hpp"

namespace qb::client_install {
namespace {

namespace fs = std::filesystem;
using storage::ReleaseChannel;
using test::read_text;
using test::write_text;

// Rebuilds the hashed bytes by hand and compares digests, then changes the order and single
// entries to show what the recipe depends on.
TEST(ResourceRecipeTest, SelectedFilesSortedWithTheirDigests) {
  // Each entry has its own digest, so a mix-up of paths or order would change the result. Entries
  // 1 and 5, the game and quillbrook-prepare.exe, are the two that must not be selected.
  const std::vector<ClientFileEntry> entries = {
      {"support/tessark-prepare.exe", std::string(64, '1'), 1},
      {"client/quillbrook-game.exe", std::string(64, '2'), 1},
      {"support/exporters/b.class", std::string(64, '3'), 1},
      {"support/research-lock.json", std::string(64, '4'), 1},
      {"support/exporter-sources.zip", std::string(64, '5'), 1},
      {"support/quillbrook-prepare.exe", std::string(64, '6'), 1},
      {"support/exporters/a.class", std::string(64, '7'), 1},
  };
  const auto selected = select_recipe_files(entries);
  ASSERT_EQ(selected.size(), 5u);
  EXPECT_EQ(selected[0]->path, "support/tessark-prepare.exe");  // manifest order
  EXPECT_EQ(selected[1]->path, "support/exporters/b.class");

  std::string bytes(kRecipeHeader);
  // These are the five selected paths in byte order, not manifest order. The hyphen sorts before
  // the letter s, so exporter-sources.zip comes ahead of the exporters folder.
  for (const char* p : {"support/exporter-sources.zip", "support/exporters/a.class", "support/exporters/b.class",
                        "support/research-lock.json", "support/tessark-prepare.exe"}) {
    for (const auto& e : entries) {
      // Each record is the path, one zero byte and the digest, with nothing between records. The
      // zero byte needs the counted constructor, because appending a plain literal would stop at
      // it and add nothing.
      if (e.path == p) bytes += e.path + std::string(1, '\0') + e.sha256;
    }
  }
  const std::string recipe = compute_resource_recipe(entries);
  EXPECT_EQ(recipe, sha256_hex(bytes));

  auto reversed = entries;
  std::reverse(reversed.begin(), reversed.end());
  // The recipe sorts for itself, so a manifest that lists the same files in another order doesn't
  // force the resources to be prepared again.
  EXPECT_EQ(compute_resource_recipe(reversed), recipe);
  auto client_changed = entries;
  // Changes only the two unselected entries, which must leave the recipe alone.
  client_changed[1].sha256 = std::string(64, 'f');
  client_changed[5].sha256 = std::string(64, 'f');
  EXPECT_EQ(compute_resource_recipe(client_changed), recipe);
  auto selected_changed = entries;
  // Entry 3 is research-lock.json, a selected file, so one new digest is enough to change the
  // recipe.
  selected_changed[3].sha256 = std::string(64, 'f');
  EXPECT_NE(compute_resource_recipe(selected_changed), recipe);
  // An empty manifest still has a recipe: the digest of the header alone.
  EXPECT_EQ(compute_resource_recipe({}), sha256_hex(kRecipeHeader));
}

// Gives each test a test-channel folder with an empty prepared/26.3 and no recipe file yet.
class RecipeFileTest : public ::testing::Test {
 protected:
  fs::path folder() const { return tree_.folder(ReleaseChannel::Test); }
  fs::path recipe_file() const { return folder() / "prepared/.quillbrook-recipe-26.3"; }
  void SetUp() override { fs::create_directories(folder() / "prepared/26.3"); }

  test::TempDir dir_;
  // Must stay below dir_, since members are built in order of declaration and this one takes its
  // path.
  test::ChannelTree tree_{dir_.path()};
  const std::string recipe_ = std::string(64, 'c');
};

TEST_F(RecipeFileTest, WrittenWithTheCanonicalFolderAndMatched) {
  EXPECT_FALSE(recipe_file_matches(folder(), recipe_));
  // The writer returns an error text, so nullopt means success.
  EXPECT_EQ(write_recipe_file(folder(), recipe_), std::nullopt);
  // The file is the recipe, a line feed and the canonical folder, with no line feed at the end.
  // The second line is what ties the file to its place.
  EXPECT_EQ(read_text(recipe_file()), recipe_ + "\n" + fs::canonical(folder()).string());
  EXPECT_FALSE(fs::exists(folder() / "prepared/.quillbrook-recipe-26.tmp"));
  EXPECT_TRUE(recipe_file_matches(folder(), recipe_));
  EXPECT_FALSE(recipe_file_matches(folder(), std::string(64, 'd')));
  EXPECT_EQ(read_recipe_line(folder()), recipe_);

  // A trailing line feed breaks the exact match, not the first line.
  write_text(recipe_file(), read_text(recipe_file()) + "\n");
  EXPECT_FALSE(recipe_file_matches(folder(), recipe_));
  EXPECT_EQ(read_recipe_line(folder()), recipe_);
  // A carriage return before the line feed is not part of the recipe, and the text after the first
  // line doesn't matter to this reader.
  write_text(recipe_file(), recipe_ + "\r\nwhatever");
  EXPECT_EQ(read_recipe_line(folder()), recipe_);
  // An empty file gives no line at all, not an empty recipe.
  write_text(recipe_file(), "");
  EXPECT_EQ(read_recipe_line(folder()), std::nullopt);

  // The file is text: one that is not UTF-8 gives no line, even when its first line is the recipe.
  write_text(recipe_file(), recipe_ + "\n\xff\xfe");
  EXPECT_EQ(read_recipe_line(folder()), std::nullopt);
  // A recipe file that exists but can't be read counts as out of date. That differs from an absent
  // file, which leaves the decision to the saved envelope.
  EXPECT_FALSE(recipe_is_current(folder(), true, recipe_));
}

TEST_F(RecipeFileTest, ALeftoverTemporarySharedWithAnotherFileIsReplacedNotWritten) {
  // Names in prepared/ may share their data with another channel; the writer must not write through.
  write_text(dir_ / "other-channel-file", "precious");
  // Both names now lead to the same data, so opening the temporary and truncating it would destroy
  // the other file. The old name has to be removed first.
  fs::create_hard_link(dir_ / "other-channel-file", folder() / "prepared/.quillbrook-recipe-26.tmp");
  EXPECT_EQ(write_recipe_file(folder(), recipe_), std::nullopt);
  EXPECT_EQ(read_text(dir_ / "other-channel-file"), "precious");
  EXPECT_TRUE(recipe_file_matches(folder(), recipe_));
}

// The second line of the file still names the folder it was written in, so a copy fails the full
// match although its first line reads as before.
TEST_F(RecipeFileTest, ACopiedTreeNoLongerMatches) {
  ASSERT_EQ(write_recipe_file(folder(), recipe_), std::nullopt);
  const fs::path copy = dir_ / "elsewhere/runtime/client/test-channel";
  fs::create_directories(copy.parent_path());
  fs::copy(folder(), copy, fs::copy_options::recursive);
  EXPECT_FALSE(recipe_file_matches(copy, recipe_));
  EXPECT_EQ(read_recipe_line(copy), recipe_);
  // Rewriting binds it to the new place.
  EXPECT_EQ(write_recipe_file(copy, recipe_), std::nullopt);
  EXPECT_TRUE(recipe_file_matches(copy, recipe_));
}

TEST_F(RecipeFileTest, LinksAreRefused) {
  // The link's target holds exactly what a valid recipe file would, so only the link itself can be
  // the cause of the refusals below.
  write_text(dir_ / "outside", recipe_ + "\n" + fs::canonical(folder()).string());
  fs::create_symlink(dir_ / "outside", recipe_file());
  EXPECT_FALSE(recipe_file_matches(folder(), recipe_));
  EXPECT_EQ(read_recipe_line(folder()), std::nullopt);
  EXPECT_FALSE(recipe_is_current(folder(), true, recipe_));
  // Uses a different recipe, so that a write through the link would show in the outside file
  // checked at the end.
  const auto error = write_recipe_file(folder(), std::string(64, 'e'));
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "папка или файл является ссылкой: " + recipe_file().string());
  EXPECT_EQ(read_text(dir_ / "outside"), recipe_ + "\n" + fs::canonical(folder()).string());
}

// The recipe file decides when it is there. Without it the saved envelope is asked, and if that
// can't be read either, the recipe counts as current.
TEST_F(RecipeFileTest, CurrentFromTheFileOrElseTheSavedEnvelope) {
  // Neither a recipe file nor a readable saved envelope: the integrity check decides alone.
  EXPECT_TRUE(recipe_is_current(folder(), true, recipe_));
  write_text(folder() / ".quillbrook-client-manifest.json", "not an envelope");
  EXPECT_TRUE(recipe_is_current(folder(), true, recipe_));
  EXPECT_EQ(channel_recipe(folder(), true), std::nullopt);

  // Only the first line is written, without the folder. That is enough here, because this question
  // reads the recipe line and not the exact match of the whole file.
  write_text(recipe_file(), recipe_);
  EXPECT_TRUE(recipe_is_current(folder(), true, recipe_));
  EXPECT_FALSE(recipe_is_current(folder(), true, std::string(64, 'd')));
  EXPECT_EQ(channel_recipe(folder(), true), recipe_);
}

TEST_F(RecipeFileTest, ChannelRecipeFromASavedEnvelopeNeedsTheBuiltInKey) {
  // The saved envelope is checked with the channel's built-in key. In a build that carries no test
  // key every saved envelope is unreadable, so no recipe comes from it and the recipe counts as current.
  const test::Ed25519KeyPair key;
  // The envelope is signed with a key made for this run, so it is well formed but not signed by
  // the built-in key.
  write_text(folder() / ".quillbrook-client-manifest.json", test::ManifestBuilder().envelope(key));
  const auto built_in = channel_public_key(true);
  // The expectations hold only while the built-in key is absent or differs from the fresh one, so
  // they are guarded by that comparison.
  if (!built_in || *built_in != key.public_key()) {
    EXPECT_EQ(channel_recipe(folder(), true), std::nullopt);
    EXPECT_TRUE(recipe_is_current(folder(), true, recipe_));
  }
  // Over 262144 bytes: none, whatever it holds.
  write_text(folder() / ".quillbrook-client-manifest.json", std::string(262145, ' '));
  EXPECT_EQ(channel_recipe(folder(), true), std::nullopt);
}

// Names the two places a swap works with: prepared/26.3, where new resources are built, and the
// previous folder beside it, which holds the backup until the swap is committed or rolled back.
class PreparedSwapTest : public ::testing::Test {
 protected:
  fs::path folder() const { return tree_.folder(ReleaseChannel::Public); }
  fs::path prepared() const { return folder() / "prepared/26.3"; }
  fs::path previous() const { return folder() / "prepared/.quillbrook-previous-26.3"; }

  test::TempDir dir_;
  test::ChannelTree tree_{dir_.path()};
  const std::string recipe_ = std::string(64, 'a');
};

// Leaving the inner block without a commit destroys the guard, which deletes the half-built folder
// and moves the backup back.
TEST_F(PreparedSwapTest, DroppedGuardRollsBack) {
  write_text(prepared() / "old.txt", "old");
  {
    auto guard = begin_prepared_swap(folder());
    ASSERT_TRUE(guard) << guard.error();
    // Beginning the swap moves the old folder away, so the new one is built from nothing and can't
    // pick up old files.
    EXPECT_FALSE(fs::exists(prepared()));
    EXPECT_EQ(read_text(previous() / "old.txt"), "old");
    write_text(prepared() / "half-built.txt", "new");
  }
  EXPECT_EQ(read_text(prepared() / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(prepared() / "half-built.txt"));
  EXPECT_FALSE(fs::exists(previous()));
}

TEST_F(PreparedSwapTest, CommitWritesTheRecipeAndDropsThePrevious) {
  write_text(prepared() / "old.txt", "old");
  auto guard = begin_prepared_swap(folder());
  ASSERT_TRUE(guard);
  write_text(prepared() / "new.txt", "new");
  // The guard is handed over to the commit. After success its destruction must not restore the old
  // folder.
  ASSERT_TRUE(commit_prepared_swap(std::move(*guard), recipe_));
  EXPECT_EQ(read_text(prepared() / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(previous()));
  EXPECT_TRUE(recipe_file_matches(folder(), recipe_));
}

TEST_F(PreparedSwapTest, FailedRecipeWriteRollsBack) {
  write_text(prepared() / "old.txt", "old");
  auto guard = begin_prepared_swap(folder());
  ASSERT_TRUE(guard);
  write_text(prepared() / "new.txt", "new");
  // A folder in place of the recipe file: the rename over it fails.
  fs::create_directories(folder() / "prepared/.quillbrook-recipe-26.3/blocker");
  const auto r = commit_prepared_swap(std::move(*guard), recipe_);
  ASSERT_FALSE(r);
  // The system's own error number has to reach the caller in the text.
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  // The local guard is still in scope here, so the rollback must have been finished by the time
  // the commit returned.
  EXPECT_EQ(read_text(prepared() / "old.txt"), "old");
  EXPECT_FALSE(fs::exists(prepared() / "new.txt"));
  EXPECT_FALSE(fs::exists(previous()));
}

// When both folders exist, an earlier run stopped midway. The previous folder is then the complete
// one, so it is kept as the backup and the partial prepared folder is dropped, not moved over it.
TEST_F(PreparedSwapTest, AnInterruptedRunsPreviousFolderIsTheBackup) {
  write_text(prepared() / "partial.txt", "partial");
  write_text(previous() / "good.txt", "good");
  {
    auto guard = begin_prepared_swap(folder());
    ASSERT_TRUE(guard);
    EXPECT_FALSE(fs::exists(prepared()));
    EXPECT_EQ(read_text(previous() / "good.txt"), "good");
  }
  EXPECT_EQ(read_text(prepared() / "good.txt"), "good");
  // Without any prepared folder there is nothing to move and nothing to restore.
  fs::remove_all(prepared());
  { ASSERT_TRUE(begin_prepared_swap(folder())); }
  EXPECT_FALSE(fs::exists(prepared()));
}

// A link in either place makes the swap fail before it starts. A link that appears later, during
// the build, must not lead the rollback outside the folder.
TEST_F(PreparedSwapTest, LinksStopTheSwapAndAreNeverFollowedOnRollback) {
  write_text(dir_ / "outside/keep.txt", "keep");
  fs::create_directories(folder() / "prepared");
  fs::create_directory_symlink(dir_ / "outside", prepared());
  const auto refused = begin_prepared_swap(folder());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "папка или файл является ссылкой: " + prepared().string());
  // Removes the link only, so the next refusal can come from the previous folder alone.
  fs::remove(prepared());

  fs::create_directory_symlink(dir_ / "outside", previous());
  EXPECT_FALSE(begin_prepared_swap(folder()));
  fs::remove(previous());

  // A link placed inside the half-built folder is removed as a link by the rollback.
  {
    auto guard = begin_prepared_swap(folder());
    ASSERT_TRUE(guard);
    fs::create_directories(prepared());
    fs::create_directory_symlink(dir_ / "outside", prepared() / "escape");
  }
  // Had the rollback gone through the link, this file would be lost with the half-built folder.
  EXPECT_EQ(read_text(dir_ / "outside/keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(prepared()));
}

// Covers finishing without a guard: the recipe is written for the folder as it stands, and a
// backup left from before is removed.
TEST_F(PreparedSwapTest, FinishWritesTheRecipeAndRemovesALeftoverPrevious) {
  fs::create_directories(prepared());
  write_text(previous() / "x", "x");
  ASSERT_TRUE(finish_prepared_recipe(folder(), recipe_));
  EXPECT_TRUE(recipe_file_matches(folder(), recipe_));
  EXPECT_FALSE(fs::exists(previous()));
}

// The ready text needs both files. The game alone still gives the text that says files will be
// prepared at launch.
TEST(ClientReadinessTest, NeedsTheGameAndTheResourceIndex) {
  test::IsolatedUser user;
  test::TempDir root;
  // Points the root at the temporary folder, so the files written below are the ones the readiness
  // check finds.
  test::EnvGuard env("QUILLBROOK_ROOT", root.path().c_str());
  EXPECT_EQ(client_readiness_text(), "При запуске подготовим файлы игры");
  write_text(root / "runtime/client/client/quillbrook-game.exe", "x");
  EXPECT_EQ(client_readiness_text(), "При запуске подготовим файлы игры");
  write_text(root / "runtime/client/prepared/26.3/tessark-resources.json", "{}");
  EXPECT_EQ(client_readiness_text(), "Готово к запуску");
}

}  // namespace
}  // namespace qb::client_install
