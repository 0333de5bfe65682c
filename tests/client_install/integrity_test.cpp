// File checks, integrity records, the prepared listing and the light reuse of the last good check.
#include <gtest/gtest.h>

#include <sys/stat.h>


#include "client_install/integrity.hpp"
#include "support/unprivileged.hpp"
#include "support/release_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "util/sha.hpp"

namespace qb::client_install {
namespace {

namespace fs = std::filesystem;
using storage::ReleaseChannel;
using test::write_text;

// Checks stored files on three levels: one file against its entry, an integrity record parsed from
// text, and a whole prepared folder compared with the record inside it. A passing result does not
// show whether contents were read, so the tests watch files_hashed_count to tell real hashing from
// reuse. A full check hashes again on each run, while a light check may rely on the last good
// result. That result is kept outside the fixture, which is why PreparedTest clears it before
// building its tree.
TEST(FileMatchesEntryTest, SizeFirstThenDigest) {
  test::TempDir dir;
  const std::string content = test::sample_content("x", 200000);  // several 64 KiB blocks
  write_text(dir / "f", content);
  const ClientFileEntry good{"f", sha256_hex(content), content.size()};
  EXPECT_TRUE(file_matches_entry(dir / "f", good));
  EXPECT_FALSE(file_matches_entry(dir / "missing", good));
  EXPECT_FALSE(file_matches_entry(dir / "f", {"f", sha256_hex("other"), content.size()}));
  std::string upper = good.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(file_matches_entry(dir / "f", {"f", upper, content.size()}));  // entries carry lower case

  // A wrong size is refused before any byte is hashed.
  const auto before = files_hashed_count();
  // The digest is right and the size is one too large, so an unchanged counter proves that the
  // size alone decided.
  EXPECT_FALSE(file_matches_entry(dir / "f", {"f", good.sha256, content.size() + 1}));
  EXPECT_EQ(files_hashed_count(), before);

  write_text(dir / "empty", "");
  EXPECT_TRUE(file_matches_entry(dir / "empty", {"empty", sha256_hex(""), 0}));
  // A known SHA-256 test value. The checks above compute both sides with the same helpers and
  // could agree even on a wrong digest.
  EXPECT_EQ(digest_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FileMatchesEntryTest, ANamedPipeIsRefusedWithoutWaiting) {
  test::TempDir dir;
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here. A
  // check that simply opened the path would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(file_matches_entry(dir / "pipe", {"pipe", sha256_hex("x"), 1}));
}

// Wraps the elements as they are, without checking them, so that broken ones reach the parser.
std::string record_of(const std::vector<nlohmann::json>& elements) {
  return nlohmann::json{{"files", elements}}.dump();
}
// The defaults form a valid element, so a test spells out only the part it spoils. The size is a
// JSON value rather than a number type so that text, negative and fractional sizes can be passed.
nlohmann::json element(std::string path, std::string sha = std::string(64, 'a'), nlohmann::json size = 1) {
  return {{"path", std::move(path)}, {"sha256", std::move(sha)}, {"size", std::move(size)}};
}

TEST(IntegrityRecordTest, ElementLimitsAndSkippedCache) {
  // A record must be an object whose files member is a non-empty array; the next lines break one
  // of these conditions each.
  EXPECT_FALSE(parse_integrity_record(record_of({})));
  EXPECT_FALSE(parse_integrity_record("not json"));
  EXPECT_FALSE(parse_integrity_record(R"({"files":{}})"));
  EXPECT_FALSE(parse_integrity_record(R"([])"));

  std::vector<nlohmann::json> many;
  // The names must differ, because two elements with the same key would void the record and hide
  // the limit. Exactly 100000 elements pass and one more is refused.
  for (int i = 0; i < 100000; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    many.push_back(element(std::move(name)));
  }
  const auto full = parse_integrity_record(record_of(many));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 100000u);
  many.push_back(element("one-more"));
  EXPECT_FALSE(parse_integrity_record(record_of(many)));

  // The cache file's element is skipped before its other keys are looked at.
  EXPECT_FALSE(parse_integrity_record(R"({"files":[{"path":"TESSARK-DATA.BIN"}]})"));
  // The cache element has no digest and a text as its size, which would void the record if they
  // were examined. Only element a is counted.
  const auto with_cache = parse_integrity_record(
      record_of({nlohmann::json{{"path", "tessark-data.bin"}, {"size", "junk"}}, element("a")}));
  ASSERT_TRUE(with_cache);
  EXPECT_EQ(with_cache->size(), 1u);
  // Only at the top level.
  EXPECT_EQ(parse_integrity_record(record_of({element("sub/tessark-data.bin")}))->size(), 1u);
}

TEST(IntegrityRecordTest, UpperCaseDigestsAndPathsAreLowerCasedKeys) {
  const auto r = parse_integrity_record(record_of({element("Assets/A.json", std::string(64, 'F'), 7)}));
  ASSERT_TRUE(r);
  // The lookup key is lower-cased while the entry keeps the path as written. The digest is
  // lower-cased too, so it can be compared with computed ones.
  const auto& entry = r->at("assets/a.json");
  EXPECT_EQ(entry.path, "Assets/A.json");
  EXPECT_EQ(entry.sha256, std::string(64, 'f'));
  EXPECT_EQ(entry.size, 7u);
  // Both paths become a/b. The record is refused rather than letting one element replace the
  // other.
  EXPECT_FALSE(parse_integrity_record(record_of({element("a/B"), element("A/b")})));  // same key
}

TEST(IntegrityRecordTest, EveryBadElementVoidsTheWholeRecord) {
  // The paths cover empty, dot and dot-dot segments, a backslash, a colon and a zero byte. That
  // last string gets an explicit length, because a plain literal would end at the zero byte. The
  // rest spoil the digest's length or alphabet, the size's type or sign, or leave a member out.
  const std::vector<nlohmann::json> bad = {
      element("a//b"),  element("/a"),     element("a/"),       element("./a"),  element("a/./b"), element("../a"),
      element("a/.."),  element("a\\b"),   element("c:a"),      element(""),     element(std::string("a\0b", 3)),     element("a", std::string(63, 'a')),
      element("a", std::string(64, 'g')), element("a", std::string(65, 'a')), element("a", std::string(64, 'a'), -1),
      element("a", std::string(64, 'a'), 1.5), element("a", std::string(64, 'a'), "1"),
      nlohmann::json{{"sha256", std::string(64, 'a')}, {"size", 1}}, nlohmann::json{{"path", "a"}, {"size", 1}},
      nlohmann::json("a")};
  for (const auto& e : bad) {
    // The bad element follows a good one, so a refusal shows that no partial record is returned.
    EXPECT_FALSE(parse_integrity_record(record_of({element("good"), e}))) << e.dump();
  }
  // Exponent form is no integer.
  EXPECT_FALSE(parse_integrity_record(R"({"files":[{"path":"a","sha256":")" + std::string(64, 'a') +
                                      R"(","size":1e2}]})"));
  // Unknown members are ignored on both levels, and the largest unsigned 64-bit size is still
  // accepted.
  EXPECT_TRUE(parse_integrity_record(R"({"other":1,"files":[{"path":"a","x":2,"sha256":")" + std::string(64, 'a') +
                                     R"(","size":18446744073709551615}]})"));
}

class PreparedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The remembered result outlives a single test, so it is dropped before the new tree is
    // written.
    clear_prepared_verification_cache();
    files_ = {{"tessark-resources.json", "{}"},
              {"assets/minecraft/a.png", test::sample_content("a", 70000)},
              {"data/b.json", "b"},
              {"Deep/Er/c.txt", "c"}};
    record_ = tree_.write_prepared(ReleaseChannel::Public, files_);
  }
  fs::path folder() const { return tree_.folder(ReleaseChannel::Public); }
  fs::path prepared() const { return tree_.prepared(ReleaseChannel::Public); }

  test::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order and this initialiser calls
  // dir_.path().
  test::ChannelTree tree_{dir_.path()};
  std::map<std::string, std::string> files_;
  std::string record_;
};

TEST_F(PreparedTest, ExactFilesPass) {
  EXPECT_TRUE(verify_prepared_resources(folder(), true));
  // The cache file at the top is neither listed nor recorded.
  write_text(prepared() / "tessark-data.bin", "cache");
  EXPECT_TRUE(verify_prepared_resources(folder(), true));
  // The upper-case digests the preparation program may write are accepted.
  tree_.write_prepared(ReleaseChannel::Public, files_, true);
  EXPECT_TRUE(verify_prepared_resources(folder(), true));
}

TEST_F(PreparedTest, ListingFaultsFail) {
  struct Case {
    std::string name;
    // Called after tree_ has been replaced. The lambdas ask for prepared() only then, so they
    // change the tree of their own case and not the one from SetUp.
    std::function<void()> change;
  };
  const Case cases[] = {
      {"extra file", [&] { write_text(prepared() / "data/extra.json", "x"); }},
      {"record one level down", [&] { write_text(prepared() / "data/.quillbrook-integrity.json", record_); }},
      {"cache one level down", [&] { write_text(prepared() / "data/tessark-data.bin", "x"); }},
      {"cache folder at the top", [&] { fs::create_directories(prepared() / "tessark-data.bin"); }},
      {"missing file", [&] { fs::remove(prepared() / "data/b.json"); }},
      {"changed byte", [&] { write_text(prepared() / "data/b.json", "B"); }},
      {"changed size", [&] { write_text(prepared() / "data/b.json", "bb"); }},
      {"symlink to a file", [&] { fs::create_symlink(prepared() / "data/b.json", prepared() / "data/link"); }},
      {"symlink to a folder", [&] { fs::create_directory_symlink(dir_.path(), prepared() / "Deep/out"); }},
      {"record is a symlink",
       [&] {
         // The record is moved out and linked back, so its bytes remain readable. The refusal
         // therefore comes from the link and not from missing data.
         fs::rename(prepared() / ".quillbrook-integrity.json", dir_ / "record.json");
         fs::create_symlink(dir_ / "record.json", prepared() / ".quillbrook-integrity.json");
       }},
      {"no record", [&] { fs::remove(prepared() / ".quillbrook-integrity.json"); }},
      {"names differing only in case", [&] {
         // Where the file system tells case apart, this is a second file with the same lower-cased
         // key as data/b.json. Even equal contents do not excuse the clash.
         write_text(prepared() / "DATA/b.json", "b");
       }},
  };
  for (const auto& c : cases) {
    test::TempDir other;
    // Each case on a fresh tree.
    tree_ = test::ChannelTree(other.path());
    record_ = tree_.write_prepared(ReleaseChannel::Public, files_);
    // Shows that the tree was good before the change, so the failures below can only come from the
    // change.
    ASSERT_TRUE(verify_prepared_resources(folder(), true)) << c.name;
    c.change();
    EXPECT_FALSE(verify_prepared_resources(folder(), true)) << c.name;
    EXPECT_FALSE(verify_prepared_resources(folder(), false)) << c.name;
  }
}

TEST_F(PreparedTest, LightCheckReusesOnlyAnUnchangedTree) {
  // The memo is empty after SetUp, so this light check has to hash, and its success is what the
  // next one reuses.
  ASSERT_TRUE(verify_prepared_resources(folder(), false));
  auto hashed = files_hashed_count();
  EXPECT_TRUE(verify_prepared_resources(folder(), false));
  EXPECT_EQ(files_hashed_count(), hashed) << "the light check hashed";

  // A full check hashes every file again.
  EXPECT_TRUE(verify_prepared_resources(folder(), true));
  // The count grows by exactly the four files of the fixture; reading the record is not counted.
  EXPECT_EQ(files_hashed_count(), hashed + files_.size());
  hashed = files_hashed_count();

  // Touching one file's last-write time makes the light check hash again.
  const fs::path touched = prepared() / "data/b.json";
  // The contents stay the same, so the check still passes. The explicit shift of five seconds does
  // not depend on how finely the file system stores times.
  fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(5));
  EXPECT_TRUE(verify_prepared_resources(folder(), false));
  EXPECT_GT(files_hashed_count(), hashed);
  hashed = files_hashed_count();
  EXPECT_TRUE(verify_prepared_resources(folder(), false));
  EXPECT_EQ(files_hashed_count(), hashed);

  // Changed record bytes (the same files, written again with upper-case digests) also hash again.
  tree_.write_prepared(ReleaseChannel::Public, files_, true);
  // Read after the tree is rewritten, so only hashing done by the check itself can raise the
  // count.
  hashed = files_hashed_count();
  EXPECT_TRUE(verify_prepared_resources(folder(), false));
  EXPECT_GT(files_hashed_count(), hashed);

  // A failed comparison empties the memo.
  write_text(prepared() / "extra", "x");
  EXPECT_FALSE(verify_prepared_resources(folder(), false));
  fs::remove(prepared() / "extra");
  // The tree is correct again, yet no digest is remembered: removing the extra file does not bring
  // the old result back.
  EXPECT_FALSE(verified_record_digest(prepared()));
}

TEST_F(PreparedTest, ProgramJarAndClassFilesAreAlwaysHashed) {
  // The mixed-case names show that the extension is matched without regard to case.
  for (const char* name : {"lib/x.JAR", "lib/y.class", "bin/tool.exe", "bin/z.Dll"}) {
    test::TempDir other;
    tree_ = test::ChannelTree(other.path());
    auto files = files_;
    files[name] = "program";
    tree_.write_prepared(ReleaseChannel::Public, files);
    ASSERT_TRUE(verify_prepared_resources(folder(), false)) << name;
    const auto hashed = files_hashed_count();
    EXPECT_TRUE(verify_prepared_resources(folder(), false)) << name;
    // One such file ends the reuse for the whole tree: all five files are hashed again, not just
    // the program.
    EXPECT_EQ(files_hashed_count(), hashed + files.size()) << name;
  }
}

TEST_F(PreparedTest, ReadRecordRefusesLinksOnTheWay) {
  EXPECT_TRUE(read_integrity_record(prepared()));
  const fs::path linked = dir_ / "linked";
  // The link replaces the parent folder, not the last one, so the refusal shows that the way to
  // the record is examined as well.
  test::create_player_link(folder() / "prepared", linked);
  EXPECT_FALSE(read_integrity_record(linked / "26.3"));
  EXPECT_FALSE(read_integrity_record(dir_ / "nowhere"));
}

TEST_F(PreparedTest, ListingKeysAreRelativeAndLowerCased) {
  PreparedTreeListing listing;
  // The same folder is passed twice, and the keys come out relative to it.
  ASSERT_TRUE(collect_prepared_tree(prepared(), prepared(), listing));
  std::vector<std::string> keys;
  for (const auto& [k, v] : listing) keys.push_back(k);
  // The integrity record lies in this folder too but is not listed, so it never has to describe
  // itself.
  EXPECT_EQ(keys, (std::vector<std::string>{"assets/minecraft/a.png", "data/b.json", "deep/er/c.txt",
                                            "tessark-resources.json"}));
  EXPECT_EQ(listing.at("assets/minecraft/a.png").size, 70000u);
  // An empty folder contributes nothing.
  fs::create_directories(prepared() / "empty/inner");
  PreparedTreeListing again;
  ASSERT_TRUE(collect_prepared_tree(prepared(), prepared(), again));
  EXPECT_EQ(again, listing);
}

}  // namespace
}  // namespace qb::client_install
