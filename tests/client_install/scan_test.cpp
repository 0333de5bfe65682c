// Quarantine of foreign programs and the purges of leftovers.
#include <gtest/gtest.h>

#include <unistd.h>

#include "client_install/download_temp_names.hpp"
#include "client_install/scan.hpp"
#include "support/ended_process.hpp"
#include "support/release_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace qb::client_install {
namespace {

namespace fs = std::filesystem;
using storage::ReleaseChannel;
using test::names_in;
using test::read_text;
using test::write_text;

// Temporary downloads have two name forms: a suffix of exactly 16 lowercase hex digits, and a file
// stem followed by ".download-" and a process number.
TEST(DownloadTempNamesTest, SuffixAndNamedForms) {
  EXPECT_TRUE(is_download_temp_suffix("0123456789abcdef"));
  // In turn: capitals, 15 digits, 17 digits, a letter beyond f, and nothing.
  for (const char* no : {"0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", ""}) {
    EXPECT_FALSE(is_download_temp_suffix(no)) << no;
  }
  EXPECT_TRUE(parse_download_temp_name("quillbrook-game", "quillbrook-game.download-12"));
  // Leading zeros are allowed, and 4294967295 is the largest number that fits in 32 bits.
  EXPECT_TRUE(parse_download_temp_name("quillbrook-game", "quillbrook-game.download-0004294967295"));
  // The stem may itself contain the separator. It is matched as a whole first, so only the final 7
  // is read as the number.
  EXPECT_TRUE(parse_download_temp_name("a.download-1", "a.download-1.download-7"));
  // The number must be plain digits, above zero and within 32 bits: 4294967296 is one too many.
  // The stem must match in full, so a shortened or different one fails.
  for (const char* no : {"quillbrook-game.download-", "quillbrook-game.download-+12", "quillbrook-game.download-0",
                         "quillbrook-game.download-4294967296", "quillbrook-game.download-1x", "other.download-12",
                         "quillbrook-game.download-1.download-2", "quillbrook-gam.download-12", "quillbrook-game"}) {
    EXPECT_FALSE(parse_download_temp_name("quillbrook-game", no)) << no;
  }
}

// Only the last extension is dropped, after the folders. A leading dot starts a name and not an
// extension, so the overlay file keeps its whole name, as does "..".
TEST(FileStemTest, Forms) {
  EXPECT_EQ(file_stem("client/quillbrook-game.exe"), "quillbrook-game");
  EXPECT_EQ(file_stem("client/.quillbrook-overlay-build"), ".quillbrook-overlay-build");
  EXPECT_EQ(file_stem("support/LICENSE"), "LICENSE");
  EXPECT_EQ(file_stem("a.tar.gz"), "a.tar");
  EXPECT_EQ(file_stem(".."), "..");
}

// Starts each test with a public folder that holds just the manifest's files, including an added
// DLL, and without the marker.
class QuarantineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manifest_.file("client/dxcompiler.dll", "dx");
    tree_.write_client_files(ReleaseChannel::Public, manifest_);
  }
  fs::path folder() const { return tree_.folder(ReleaseChannel::Public); }

  test::TempDir dir_;
  test::ChannelTree tree_{dir_.path()};
  test::ManifestBuilder manifest_;
};

// Sets up one entry for each rule: a file moves if it is a program directly in client or support
// and the manifest doesn't list it, compared without regard to case.
TEST_F(QuarantineTest, ForeignProgramsMoveOnlyWithTheMarker) {
  write_text(folder() / "client/Dxcompiler.DLL", "case variant of a release file");
  write_text(folder() / "client/tool.exe", "foreign");
  write_text(folder() / "client/readme.txt", "text");
  write_text(folder() / "support/sub/x.exe", "deeper");
  write_text(folder() / "support/Helper.BAT", "foreign");
  // A folder with a program's name, which must stay because only files and links are moved.
  fs::create_directories(folder() / "client/x.exe");
  // The target is never created, so this is a dangling link and has to be found by its own name.
  fs::create_symlink(dir_ / "outside.exe", folder() / "client/linked.exe");

  // Without the marker links are checked and nothing moves.
  ASSERT_TRUE(quarantine_foreign_programs(folder(), manifest_.entries()));
  EXPECT_TRUE(fs::exists(folder() / "client/tool.exe"));
  EXPECT_FALSE(fs::exists(folder() / "quarantine"));

  tree_.mark(ReleaseChannel::Public);
  ASSERT_TRUE(quarantine_foreign_programs(folder(), manifest_.entries()));
  EXPECT_TRUE(fs::exists(folder() / "client/Dxcompiler.DLL"));
  EXPECT_TRUE(fs::exists(folder() / "client/dxcompiler.dll"));
  EXPECT_TRUE(fs::exists(folder() / "client/quillbrook-game.exe"));
  EXPECT_TRUE(fs::exists(folder() / "client/readme.txt"));
  EXPECT_TRUE(fs::is_directory(folder() / "client/x.exe"));
  EXPECT_TRUE(fs::exists(folder() / "support/sub/x.exe"));
  EXPECT_FALSE(fs::exists(folder() / "client/tool.exe"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "client/linked.exe")));

  const auto moved = names_in(folder() / "quarantine");
  // Three entries move: tool.exe, linked.exe and Helper.BAT, whose extension shows that case
  // doesn't matter there either.
  ASSERT_EQ(moved.size(), 3u);
  std::vector<std::string> originals;
  for (const auto& name : moved) {
    // The new name is 16 hex digits, a hyphen, the old name and ".quarantined", so 17 characters
    // come before the old name and 12 after it. For tool.exe that makes 37 in all, and 37 - 17 -
    // 12 gives back its 8.
    ASSERT_GT(name.size(), 17u + 12u);
    for (const char c : name.substr(0, 16)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << name;
    EXPECT_EQ(name[16], '-');
    EXPECT_TRUE(name.ends_with(".quarantined"));
    originals.push_back(name.substr(17, name.size() - 17 - 12));
  }
  // The random-looking prefix decides the order in the folder, so the old names are sorted before
  // comparing. Capitals come first.
  std::sort(originals.begin(), originals.end());
  EXPECT_EQ(originals, (std::vector<std::string>{"Helper.BAT", "linked.exe", "tool.exe"}));
  // The link itself moved; what it named is untouched.
  EXPECT_FALSE(fs::exists(dir_ / "outside.exe"));
}

// The absence of one program folder is no error and must not keep the other from being checked.
TEST_F(QuarantineTest, MissingClientFolderIsSkipped) {
  tree_.mark(ReleaseChannel::Public);
  fs::remove_all(folder() / "client");
  write_text(folder() / "support/foreign.dll", "x");
  ASSERT_TRUE(quarantine_foreign_programs(folder(), manifest_.entries()));
  EXPECT_EQ(names_in(folder() / "quarantine").size(), 1u);
}

// Replaces one place at a time with a link and expects an error that names it. The foreign program
// must still be in support afterwards, which shows the links are checked before the first move.
TEST_F(QuarantineTest, LinksFailBeforeAnythingMoves) {
  tree_.mark(ReleaseChannel::Public);
  write_text(folder() / "support/foreign.exe", "x");
  struct Case {
    std::string name;
    fs::path link;
  };
  for (const fs::path& link : {folder() / "client", folder() / "prepared/26.3", folder() / "prepared",
                               folder() / "support/exporters", folder() / "client/dxcompiler.dll",
                               folder() / "quarantine"}) {
    test::TempDir other;
    fs::create_directories(other / "target");
    const fs::path saved = dir_ / "saved";
    // Asks about the entry itself, since some of these places may not exist in a new tree.
    const bool existed = fs::exists(fs::symlink_status(link));
    // Moves the real entry aside, so the link can take its name and the entry can come back after
    // the case.
    if (existed) fs::rename(link, saved);
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(other / "target", link);
    const auto r = quarantine_foreign_programs(folder(), manifest_.entries());
    ASSERT_FALSE(r) << link;
    EXPECT_EQ(r.error(), "папка или файл является ссылкой: " + link.string());
    // For a linked quarantine folder only the error is required, not that the program stayed. It
    // is the last case, so no later one depends on the program's place.
    if (link.filename() != "quarantine") {
      EXPECT_TRUE(fs::exists(folder() / "support/foreign.exe")) << link;
    }
    // Takes away the link and puts the real entry back, so the next case meets only its own link.
    fs::remove(link);
    if (existed) fs::rename(saved, link);
  }
}

class PurgeTest : public ::testing::Test {
 protected:
  fs::path folder() const { return tree_.folder(ReleaseChannel::Public); }
  test::TempDir dir_;
  test::ChannelTree tree_{dir_.path()};
  // 64 lowercase hex digits, the length of a SHA-256 digest as part file names carry it.
  const std::string hex_ = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
};

// Of five entries only the regular file with a lowercase digest goes. The capitals, the digest of
// 63 digits, the folder and the link all stay.
TEST_F(PurgeTest, PartFileForms) {
  const fs::path d = folder() / "client";
  const std::string part = ".quillbrook-part-" + hex_ + ".bin";
  std::string upper = hex_;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  write_text(d / part, "x");
  write_text(d / (".quillbrook-part-" + upper + ".bin"), "x");
  write_text(d / (".quillbrook-part-" + hex_.substr(1) + ".bin"), "x");  // 84 characters
  fs::create_directories(d / (".quillbrook-part-" + std::string(64, 'e') + ".bin"));
  write_text(dir_ / "outside", "x");
  fs::create_symlink(dir_ / "outside", d / (".quillbrook-part-" + std::string(64, 'd') + ".bin"));
  purge_part_files(d);
  EXPECT_FALSE(fs::exists(d / part));
  EXPECT_EQ(names_in(d).size(), 4u);
  EXPECT_TRUE(fs::exists(dir_ / "outside"));
}

// A part file whose digest is still wanted can be kept while those of other digests are removed.
TEST_F(PurgeTest, StalePartFilesKeepOnlyTheKeptDigest) {
  const fs::path d = folder() / "client";
  const std::string kept = std::string(64, 'a');
  for (const char c : {'a', 'b', 'c'}) write_text(d / (".quillbrook-part-" + std::string(64, c) + ".bin"), "x");
  purge_stale_part_files(d, kept);
  EXPECT_EQ(names_in(d), (std::vector<std::string>{".quillbrook-part-" + kept + ".bin"}));
}

// Tries the flag without the marker, then the marker without the flag, and only then both. The
// profile folder is no release folder, so its part file stays even then.
TEST_F(PurgeTest, ReleasePartFilesNeedTheFlagAndTheMarker) {
  const test::ManifestBuilder manifest;
  const std::string part = ".quillbrook-part-" + hex_ + ".bin";
  for (const char* sub : {"client", "support", "support/exporters", "profile"}) write_text(folder() / sub / part, "x");
  purge_release_part_files(folder(), manifest.entries(), true);
  EXPECT_TRUE(fs::exists(folder() / "client" / part));
  tree_.mark(ReleaseChannel::Public);
  purge_release_part_files(folder(), manifest.entries(), false);
  EXPECT_TRUE(fs::exists(folder() / "client" / part));
  purge_release_part_files(folder(), manifest.entries(), true);
  for (const char* sub : {"client", "support", "support/exporters"}) EXPECT_FALSE(fs::exists(folder() / sub / part));
  EXPECT_TRUE(fs::exists(folder() / "profile" / part));

  // The three release folders are always visited, whatever the manifest lists.
  const auto parents = collect_release_parent_folders({{"support/exporters/a/B.class", std::string(64, 'a'), 1}});
  // The one listed file adds its own parent folder, and client appears although nothing in the
  // list lies in it.
  EXPECT_EQ(parents, (std::set<std::string>{"client", "support", "support/exporters", "support/exporters/a"}));
}

// Three of the eight names go: the one with 16 lowercase hex digits and the two that join a
// release file's stem to a valid number. The capitals, 15 digits, zero, "x1" and the unknown stem
// stay.
TEST_F(PurgeTest, DownloadLeftoversByFolder) {
  const test::ManifestBuilder manifest;
  const fs::path client = folder() / "client";
  for (const char* name : {".quillbrook-download-0123456789abcdef", ".quillbrook-download-0123456789ABCDEF",
                           ".quillbrook-download-0123456789abcde", "quillbrook-game.download-812",
                           "quillbrook-game.download-0", "quillbrook-game.download-x1", "other.download-812",
                           "vcruntime140_1.download-3"}) {
    write_text(client / name, "x");
  }
  purge_download_leftovers_by_folder(folder(), manifest.entries());
  EXPECT_EQ(names_in(client).size(), 8u);  // no marker: nothing
  tree_.mark(ReleaseChannel::Public);
  purge_download_leftovers_by_folder(folder(), manifest.entries());
  EXPECT_EQ(names_in(client), (std::vector<std::string>{".quillbrook-download-0123456789ABCDEF",
                                                       ".quillbrook-download-0123456789abcde", "other.download-812",
                                                       "quillbrook-game.download-0", "quillbrook-game.download-x1"}));
}

// One call clears leftovers from the release, profile and prepared folders as well as the channel
// folder itself. Temporary files that carry a process number go only when that process has ended.
TEST_F(PurgeTest, StartUpHousekeepingOfThePublicFolder) {
  // Uses the number of a process that has ended, so its files have no owner left. The test's own
  // process is running, so its file must stay.
  const std::string other_pid = std::to_string(test::ended_process_id());
  const std::string own_pid = std::to_string(::getpid());
  write_text(folder() / "client/quillbrook-game.download-812", "x");
  write_text(folder() / "support/LICENSE.download-5", "x");
  write_text(folder() / "support/exporters/manifest.download-5", "x");
  write_text(folder() / ("playtime-" + other_pid + ".tmp"), "x");
  write_text(folder() / ("playtime-" + own_pid + ".tmp"), "x");
  // None of these is a valid temporary name: zero, no digits, a number beyond 32 bits, and a
  // different ending.
  for (const char* name : {"playtime-0.tmp", "playtime-.tmp", "playtime-99999999999.tmp", "playtime-12.tmpx"}) {
    write_text(folder() / name, "x");
  }
  write_text(folder() / ("profile/game/options-quillbrook-" + other_pid + ".tmp"), "x");
  write_text(folder() / ("profile/game/graphics-quillbrook-" + other_pid + ".tmp"), "x");
  write_text(folder() / ("prepared/26.3/tessark-data.bin." + other_pid + ".tmp"), "x");

  remove_stale_temp_files(folder());
  EXPECT_TRUE(fs::exists(folder() / "client/quillbrook-game.download-812"));  // no marker

  tree_.mark(ReleaseChannel::Public);
  remove_stale_temp_files(folder());
  EXPECT_TRUE(names_in(folder() / "client").empty());
  EXPECT_TRUE(names_in(folder() / "support/exporters").empty());
  // LICENSE.download-5 is gone too, so files without an extension are matched by their whole name.
  EXPECT_EQ(names_in(folder() / "support"), (std::vector<std::string>{"exporters"}));
  // The player data entry is not written by the test itself; it comes with the marker.
  std::vector<std::string> expected = {".quillbrook-player-data", "client", "playtime-" + own_pid + ".tmp",
                                       "playtime-.tmp", "playtime-0.tmp", "playtime-12.tmpx",
                                       "playtime-99999999999.tmp", "prepared", "profile", "support"};
  // Where the test's own file falls depends on the digits of its process number, so the list is
  // sorted at run time.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder()), expected);
  EXPECT_EQ(names_in(folder() / "profile"), (std::vector<std::string>{"game"}));
  EXPECT_TRUE(names_in(folder() / "profile/game").empty());
  EXPECT_TRUE(names_in(folder() / "prepared/26.3").empty());
}

// The folder to be purged is itself a link. The part file behind it has a valid name, so it
// survives only because the purge doesn't go through the link.
TEST_F(PurgeTest, ALinkOnTheWayStopsThePurge) {
  const std::string part = ".quillbrook-part-" + hex_ + ".bin";
  write_text(dir_ / "real" / part, "x");
  fs::create_directories(folder());
  fs::create_directory_symlink(dir_ / "real", folder() / "client");
  purge_part_files(folder() / "client");
  EXPECT_TRUE(fs::exists(dir_ / "real" / part));
}

// Removes the inputs and output of a preparation but keeps quillbrook-prepare.exe and prepare.log.
// Links are tried in two places, with different results.
TEST_F(PurgeTest, PrepareLeftoversLeaveLinksAlone) {
  write_text(dir_ / "outside/lib.jar", "keep");
  for (const char* file : {"support/client-26.3.jar", "support/server-26.3.jar", "support/exporter-sources.zip",
                           "support/26.3-pinned.json", "support/assets/a/b.json", "support/java/bin/java",
                           "support/.local/x", "support/mods/m.jar", "support/exporters/a/B.class",
                           "logs/prepare-export.log", "support/quillbrook-prepare.exe", "logs/prepare.log"}) {
    write_text(folder() / file, "x");
  }
  // This link stands where a leftover folder would be, and it stays in place.
  fs::create_directory_symlink(dir_ / "outside", folder() / "support/libraries");
  // This one lies inside a real leftover folder. It goes with that folder, but as a link, so the
  // file behind it is kept.
  fs::create_directory_symlink(dir_ / "outside", folder() / "support/java/linked");
  remove_prepare_leftovers(folder());
  EXPECT_EQ(names_in(folder() / "support"), (std::vector<std::string>{"libraries", "quillbrook-prepare.exe"}));
  EXPECT_EQ(names_in(folder() / "logs"), (std::vector<std::string>{"prepare.log"}));
  EXPECT_EQ(read_text(dir_ / "outside/lib.jar"), "keep");
}

}  // namespace
}  // namespace qb::client_install
