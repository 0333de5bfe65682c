// The game client's packed resource cache: kept only while consistent, deleted otherwise.
#include <gtest/gtest.h>

#include "client_install/cache_check.hpp"
#include "client_install/integrity.hpp"
#include "support/release_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace qb::client_install {
namespace {

namespace fs = std::filesystem;
using storage::ReleaseChannel;
using test::TessarkDataEntry;
using test::TessarkDataSpec;
using test::write_text;

class CacheCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_prepared_verification_cache();
    clear_client_data_cache_memo();
    files_ = {{"tessark-resources.json", "{\"packs\":[\"main\"]}"},
              {"assets/minecraft/a.json", "aaaa"},
              {"data/b.json", test::sample_content("b", 300000)},
              {"worldgen/structure/c.nbt", "cc"},
              {"textures/t.png", "tt"},
              {"assets/minecraft/s.ogg", "ogg"}};
    write_prepared(false);
  }
  void write_prepared(bool upper) {
    tree_.write_prepared(ReleaseChannel::Public, files_, upper);
    ASSERT_TRUE(verify_prepared_resources(folder(), true));
  }
  fs::path folder() const { return tree_.folder(ReleaseChannel::Public); }
  fs::path prepared() const { return tree_.prepared(ReleaseChannel::Public); }
  fs::path cache() const { return prepared() / "tessark-data.bin"; }

  TessarkDataSpec good_spec() const {
    TessarkDataSpec spec;
    spec.path = fs::canonical(prepared()).string();
    spec.resources = files_.at("tessark-resources.json");
    for (const char* name : {"assets/minecraft/a.json", "data/b.json", "worldgen/structure/c.nbt"}) {
      spec.entries.push_back({name, files_.at(name)});
    }
    return spec;
  }
  void write_cache(const TessarkDataSpec& spec) const { write_text(cache(), test::build_tessark_data(spec)); }
  bool kept_after(bool prepared_valid, bool full) const {
    const auto r = check_client_data_cache(folder(), prepared_valid, full);
    EXPECT_TRUE(r) << r.error();
    return fs::exists(cache());
  }

  test::TempDir dir_;
  test::ChannelTree tree_{dir_.path()};
  std::map<std::string, std::string> files_;
};

TEST_F(CacheCheckTest, AConsistentCacheIsKept) {
  EXPECT_TRUE(check_client_data_cache(folder(), true, false));  // no cache: nothing to do
  write_cache(good_spec());
  EXPECT_TRUE(kept_after(true, true));
  EXPECT_TRUE(kept_after(true, false));
  // The prepared folder stays valid with the cache in it: the record and the listing ignore it.
  EXPECT_TRUE(verify_prepared_resources(folder(), true));
}

TEST_F(CacheCheckTest, TheRecordsDigestsAreComparedAsText) {
  // The cache check compares the digest text exactly: an upper-case digest in the record is another
  // text, so the cache goes (the prepared files themselves still pass their own check).
  write_prepared(true);
  write_cache(good_spec());
  EXPECT_FALSE(kept_after(true, true));
}

TEST_F(CacheCheckTest, InconsistentCachesAreDeleted) {
  struct Case {
    std::string name;
    std::function<void(TessarkDataSpec&)> change;
    std::function<void(std::string&)> patch = nullptr;  // applied to the built bytes
  };
  const Case cases[] = {
      {"version 1", [](TessarkDataSpec& s) { s.version = 1; }},
      {"other magic", [](TessarkDataSpec& s) { s.magic = std::string("TKDATA\0\1", 8); }},
      {"no entries", [](TessarkDataSpec& s) { s.count = 0; }},
      {"more entries than the record", [](TessarkDataSpec& s) { s.count = 100; }},
      {"path length 65537", [](TessarkDataSpec& s) { s.path_length = 65537; }},
      {"descending names", [](TessarkDataSpec& s) { std::swap(s.entries[0], s.entries[1]); }},
      {"repeated name", [](TessarkDataSpec& s) { s.entries[1] = s.entries[0]; }},
      {"one-byte gap", [](TessarkDataSpec& s) { s.gap_after_first = 1; }},
      {"ogg entry",
       [&](TessarkDataSpec& s) { s.entries.insert(s.entries.begin(), {"assets/minecraft/s.ogg", "ogg"}); }},
      {"textures entry", [&](TessarkDataSpec& s) { s.entries.push_back({"textures/t.png", "tt"}); }},
      {"name not in the record", [](TessarkDataSpec& s) { s.entries.push_back({"worldgen/structure/z", "z"}); }},
      {"size differs from the record", [](TessarkDataSpec& s) { s.entries[0].data = "aaa"; }},
      {"one byte differs", [](TessarkDataSpec& s) { s.entries[0].data = "aaab"; }},
      {"another folder", [&](TessarkDataSpec& s) { s.path = (dir_ / "elsewhere/prepared/26.3").string(); }},
      {"another resources index", [](TessarkDataSpec& s) { s.resources = "{}"; }},
      {"truncated", [](TessarkDataSpec&) {}, [](std::string& bytes) { bytes.resize(bytes.size() - 1); }},
      {"short header", [](TessarkDataSpec&) {}, [](std::string& bytes) { bytes.resize(20); }},
  };
  for (const auto& c : cases) {
    TessarkDataSpec spec = good_spec();
    c.change(spec);
    std::string bytes = test::build_tessark_data(spec);
    if (c.patch) c.patch(bytes);
    write_text(cache(), bytes);
    EXPECT_FALSE(kept_after(true, false)) << c.name;
  }
}

TEST_F(CacheCheckTest, PreparedNotValidAlwaysDeletes) {
  write_cache(good_spec());
  EXPECT_FALSE(kept_after(false, false));
}

TEST_F(CacheCheckTest, TheMemoSkipsOnlyLightChecksOfTheSameFile) {
  write_cache(good_spec());
  ASSERT_TRUE(kept_after(true, false));
  // The resources index changes behind the memo's back: a light check does not read the cache again,
  // a full check does and deletes it.
  write_text(prepared() / "tessark-resources.json", "{\"packs\":[\"zz\"]}");
  EXPECT_TRUE(kept_after(true, false));
  EXPECT_FALSE(kept_after(true, true));

  // A new cache file after a deletion is validated again.
  files_["tessark-resources.json"] = "{\"packs\":[\"zz\"]}";
  write_prepared(false);
  write_cache(good_spec());
  ASSERT_TRUE(kept_after(true, false));
  // Another cache file of the same folder: its key differs, so it is read.
  auto spec = good_spec();
  spec.entries[0].data = "aaab";
  write_cache(spec);
  EXPECT_FALSE(kept_after(true, false));
}

TEST_F(CacheCheckTest, WithoutAVerifiedRecordThereIsNoKeyAndEveryRunValidates) {
  write_cache(good_spec());
  clear_prepared_verification_cache();
  ASSERT_TRUE(kept_after(true, false));
  write_text(prepared() / "tessark-resources.json", "{}");
  EXPECT_FALSE(kept_after(true, false));
}

TEST_F(CacheCheckTest, ALinkedCacheStopsTheRun) {
  write_text(dir_ / "outside.bin", "x");
  fs::create_symlink(dir_ / "outside.bin", cache());
  const auto r = check_client_data_cache(folder(), true, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "папка или файл является ссылкой: " + cache().string());
  EXPECT_TRUE(fs::exists(dir_ / "outside.bin"));
}

TEST_F(CacheCheckTest, ACacheThatCannotBeRemovedStopsTheRun) {
  write_text(cache() / "inside", "x");  // a folder in the cache's place cannot be removed as a file
  const auto r = check_client_data_cache(folder(), false, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Очистка кэша ресурсов Tessark: ")) << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

}  // namespace
}  // namespace qb::client_install
