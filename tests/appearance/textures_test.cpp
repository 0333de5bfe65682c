// Skins and capes: the texture URL rules, the PNG size rules, the cache, and downloads from the texture
// host stand-in (statuses, sizes, stalls, links in the cache).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "appearance/textures.hpp"
#include "support/async_run.hpp"
#include "support/deep_json.hpp"
#include "support/temp_dir.hpp"
#include "support/texture_host.hpp"
#include "util/base64.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qb::appearance::ProfileTextures;
using qb::appearance::TextureKind;
using qb::standin::ScriptedReply;
using qb::test::png_fixture;

// The certificate, the pinned address and the download URLs are all built from this name, while
// the URL table below spells it out. The .test ending is reserved for testing, so it names no
// public host.
const std::string host = "textures.test";

TEST(TextureUrl, Rules) {
  // Contains every hexadecimal digit in both letter cases, so the accepted URLs cover the whole
  // alphabet.
  const std::string hash = "0123456789abcdefABCDEF";
  struct Case {
    std::string url;
    bool accepted;
  };
  // The hash is 1 to 64 hexadecimal digits, with nothing after it. A port is accepted only if it
  // is the default of its own scheme, so 443 passes with https and fails with http. The host is
  // compared whole and without regard to case, which is why "textures.test.evil" fails. "%41bc"
  // would decode to a valid hash but is refused as written.
  const std::vector<Case> cases = {
      {"http://textures.test/texture/" + hash, true},
      {"https://textures.test/texture/" + hash, true},
      {"https://TEXTURES.test/texture/" + hash, true},
      {"https://textures.test:443/texture/" + hash, true},
      {"http://textures.test:80/texture/" + hash, true},
      {"https://textures.test/texture/" + std::string(64, 'f'), true},
      {"https://textures.test/texture/" + std::string(65, 'f'), false},
      {"https://textures.test/texture/", false},
      {"https://textures.test/texture/abcg", false},
      {"https://textures.test/texture/abc/", false},
      {"https://textures.test/texture/abc?x=1", false},
      {"https://textures.test/texture/abc#top", false},
      {"https://textures.test:8443/texture/abc", false},
      {"http://textures.test:443/texture/abc", false},
      {"https://user@textures.test/texture/abc", false},
      {"https://:pw@textures.test/texture/abc", false},
      {"https://other.test/texture/abc", false},
      {"https://textures.test.evil/texture/abc", false},
      {"https://textures.test/skin/abc", false},
      {"https://textures.test/texture/%41bc", false},
      {"ftp://textures.test/texture/abc", false},
      {"textures.test/texture/abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qb::appearance::texture_hash(c.url, host).has_value(), c.accepted) << c.url;
  }
  // The hash comes back with its letter case unchanged, which matters because the cache name
  // depends on it.
  EXPECT_EQ(qb::appearance::texture_hash("http://textures.test/texture/" + hash, host), hash);
}

// Two hashes that differ only in case give different names, so each has its own cache file. The
// prefix is the first two characters of the name and serves as its folder.
TEST(TextureCache, NameIsSha1OfTheUtf16HashWithoutCaseFolding) {
  EXPECT_EQ(qb::appearance::texture_cache_name("abc"), "9f04f41a848514162050e3d68c1a7abb441dc2b5");
  EXPECT_EQ(qb::appearance::texture_cache_name("ABC"), "a9b1640a163865c75b3a97c7f927750297a1969a");
  EXPECT_EQ(qb::appearance::texture_cache_prefix("9f04f41a848514162050e3d68c1a7abb441dc2b5"), "9f");
}

TEST(TexturePng, SizeRules) {
  struct Case {
    std::uint32_t width, height;
    TextureKind kind;
    bool valid;
  };
  // A skin is exactly 64x32 or 64x64, so 128x128 fails although it has the same proportions. A
  // cape may have any size tried here up to 1024 on each side, and 1025 on either side is too
  // much.
  const std::vector<Case> cases = {
      {64, 32, TextureKind::Skin, true},   {64, 64, TextureKind::Skin, true},   {128, 128, TextureKind::Skin, false},
      {64, 48, TextureKind::Skin, false},  {32, 64, TextureKind::Skin, false},  {1024, 1024, TextureKind::Cape, true},
      {64, 32, TextureKind::Cape, true},   {1025, 10, TextureKind::Cape, false}, {10, 1025, TextureKind::Cape, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qb::appearance::validate_texture_png(png_fixture(c.width, c.height), c.kind), c.valid)
        << c.width << "x" << c.height;
  }
  const std::string skin = png_fixture(64, 64);
  // Half the file still begins with a header that says 64x64, so reading the size alone is not
  // enough to accept it.
  EXPECT_FALSE(qb::appearance::validate_texture_png(skin.substr(0, skin.size() / 2), TextureKind::Skin));
  EXPECT_FALSE(qb::appearance::validate_texture_png("not a png", TextureKind::Cape));
  // No bytes at all counts as a refusal, not as an error to be handled separately.
  EXPECT_FALSE(qb::appearance::check_texture_png(std::nullopt, TextureKind::Skin));
  EXPECT_TRUE(qb::appearance::check_texture_png(skin, TextureKind::Skin));
}

// Wraps the document the way a profile carries it: JSON text in base64 under the name "textures".
// The signature is a dummy, and the tests below accept it, so only its presence counts here.
nlohmann::json textures_property(const nlohmann::json& textures, bool signature = true) {
  nlohmann::json p{{"name", "textures"}, {"value", qb::base64_encode(textures.dump())}};
  if (signature) p["signature"] = "sig";
  return p;
}

// Each test gets its own game folder, certificate authority and texture host. The authority is
// declared before the host, which is built from it and must be destroyed first.
class TexturesTest : public ::testing::Test {
 protected:
  qb::test::TempDir game;
  qb::standin::TestCa ca;
  qb::test::TextureHostStandIn textures{ca, {host}};

  qb::appearance::TextureConfig config() {
    qb::appearance::TextureConfig c;
    c.host = host;
    c.trust_anchors_pem = {ca.certificate_pem()};
    // The name is tied to the loopback address, so no lookup is needed.
    c.pinned = {qb::net::PinnedHost{host, {{asio::ip::make_address("127.0.0.1"), 0}}}};
    c.port = textures.port();
    // Shorter than the 3 s stall in DownloadRules, so that the stall runs into the limit.
    c.request_timeout = 1s;
    return c;
  }
  ProfileTextures fetch(std::vector<nlohmann::json> properties) {
    return qb::test::run_async(qb::appearance::fetch_profile_textures(std::move(properties), game.path(), config()));
  }
  // Repeats the layout of the cache: hash "abc" has the name 9f04..., so its file is
  // assets/skins/9f/9f04....
  fs::path cache_file(const std::string& hash) {
    const auto name = qb::appearance::texture_cache_name(hash);
    return game / "assets/skins" / name.substr(0, 2) / name;
  }
  // The skin gets an http URL and the cape an https one, so one document covers both schemes. A
  // null model leaves the metadata out altogether.
  static nlohmann::json skin_and_cape(const std::string& skin, const std::string& cape, const char* model = "slim") {
    nlohmann::json t{{"textures", {{"SKIN", {{"url", "http://" + host + "/texture/" + skin}}},
                                   {"CAPE", {{"url", "https://" + host + "/texture/" + cape}}}}}};
    if (model) t["textures"]["SKIN"]["metadata"] = {{"model", model}};
    return t;
  }
};

TEST_F(TexturesTest, SkinAndCapeAreFetchedOverHttpsAndCached) {
  textures.serve("aa11", png_fixture(64, 64));
  textures.serve("BB22", png_fixture(64, 32));
  // The leading entry is a bare string and not an object; it has to be passed over without
  // spoiling the rest.
  const auto got = fetch({nlohmann::json("junk"), textures_property(skin_and_cape("aa11", "BB22"))});
  EXPECT_EQ(got.skin, cache_file("aa11"));
  EXPECT_EQ(got.cape, cache_file("BB22"));
  EXPECT_TRUE(got.slim);
  EXPECT_EQ(qb::test::read_text(cache_file("aa11")), png_fixture(64, 64));
  EXPECT_EQ(qb::test::names_in(cache_file("aa11").parent_path()), std::vector<std::string>{cache_file("aa11").filename()});
  const auto seen = textures.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The server name is sent during the TLS handshake, so seeing it shows that the connection was
  // encrypted.
  EXPECT_EQ(seen[0].server_name, host);  // the http URL went out over TLS

  // Cached now: found again with the host gone.
  textures.server().stop_accepting();
  // Comparing the whole result checks that paths and model are the same when they come from the
  // cache. The unchanged request count confirms that nobody asked the host.
  EXPECT_EQ(fetch({textures_property(skin_and_cape("aa11", "BB22"))}), got);
  EXPECT_EQ(textures.requests().size(), 2u);
}

TEST_F(TexturesTest, WhichPropertyDecides) {
  textures.serve("aa11", png_fixture(64, 64));
  const auto skin_only = nlohmann::json{{"textures", {{"SKIN", {{"url", "https://" + host + "/texture/aa11"}}}}}};
  nlohmann::json bad_base64 = textures_property(skin_only);
  bad_base64["value"] = "not base64!";
  nlohmann::json too_long = textures_property(skin_only);
  // One byte over the cap of 16384.
  too_long["value"] = std::string(16385, 'A');
  nlohmann::json not_json = textures_property(skin_only);
  // Valid base64 around an unfinished document, so it is the JSON step that fails.
  not_json["value"] = qb::base64_encode("{");
  // Within the value's 16384 bytes a document can still nest some 6000 levels deep.
  const auto with_nesting = [&](std::size_t depth) {
    nlohmann::json p = textures_property(skin_only);
    std::string text = skin_only.dump();
    // Inserted before the last closing brace, so the arrays become an extra member "x" beside
    // "textures". At depth 5000 the brackets take about 10000 bytes, some 13400 in base64, so the
    // value stays under its size cap and is refused for its depth.
    text.insert(text.size() - 1, ",\"x\":" + qb::test::nested_json_arrays(depth));
    p["value"] = qb::base64_encode(text);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<nlohmann::json> properties;
    bool skin;
  };
  // The first signed property named "textures" decides. An unsigned one is skipped and the next is
  // used, but a signed one that is broken ends the search, even with a good one behind it. The
  // case of depth 100 shows that an extra member does no harm by itself.
  const std::vector<Case> cases = {
      {"none", {}, false},
      {"another name", {nlohmann::json{{"name", "other"}, {"value", bad_base64["value"]}, {"signature", "s"}}}, false},
      {"the first has no signature", {textures_property(nlohmann::json::object(), false), textures_property(skin_only)}, true},
      {"the first decides even when broken", {bad_base64, textures_property(skin_only)}, false},
      {"value over 16384 bytes", {too_long}, false},
      {"value not JSON", {not_json}, false},
      {"value nested 5000 deep", {with_nesting(5000)}, false},
      {"value nested 100 deep", {with_nesting(100)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = fetch(c.properties);
    EXPECT_EQ(got.skin.has_value(), c.skin);
    EXPECT_FALSE(got.cape);
    EXPECT_FALSE(got.slim);
  }
  EXPECT_EQ(textures.requests().size(), 1u);  // one skin named, fetched once, then taken from the cache

  // The model is compared exactly, so "Slim" does not count, and neither does a skin without
  // metadata.
  EXPECT_FALSE(fetch({textures_property(skin_and_cape("aa11", "cc", "Slim"))}).slim);
  EXPECT_FALSE(fetch({textures_property(skin_and_cape("aa11", "cc", nullptr))}).slim);
}

TEST_F(TexturesTest, DownloadRules) {
  const std::string at_cap = png_fixture(64, 64, qb::appearance::kTextureBodyCap);
  // Chunked replies announce no length, so the size can only be counted as the body arrives.
  auto overstated = ScriptedReply::text(200, png_fixture(64, 64));
  overstated.framing = ScriptedReply::Framing::chunked;
  auto declared_large = ScriptedReply::text(200, png_fixture(64, 64));
  // The body is small and valid; the announced length alone is enough for a refusal.
  declared_large.content_length = std::to_string(qb::appearance::kTextureBodyCap + 1);
  auto stalled = ScriptedReply::text(200, png_fixture(64, 64));
  // Ten bytes arrive and then nothing for 3 s, so the limit must also cover a body that has
  // already begun.
  stalled.stall_after = 10;
  stalled.stall_for = 3s;
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool kept;
  };
  // The 404 and 503 replies carry a perfectly valid skin, so their status is the only reason to
  // drop them.
  const std::vector<Case> cases = {
      {"exactly the cap", ScriptedReply::text(200, at_cap), true},
      {"chunked", overstated, true},
      {"one byte over the cap", ScriptedReply::text(200, png_fixture(64, 64, qb::appearance::kTextureBodyCap + 1)), false},
      {"declared over the cap", declared_large, false},
      {"not found", ScriptedReply::text(404, png_fixture(64, 64)), false},
      {"server error", ScriptedReply::text(503, png_fixture(64, 64)), false},
      {"a skin of the wrong size", ScriptedReply::text(200, png_fixture(128, 128)), false},
      {"stalls past the limit", stalled, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new hash for each case, "ab0", "ab1" and so on, so that no case is answered from a file
    // cached by an earlier one. The digits keep it a valid hash.
    const std::string hash = "ab" + std::to_string(n++);
    textures.script(hash, c.reply);
    const auto got = fetch({textures_property({{"textures", {{"SKIN", {{"url", "https://" + host + "/texture/" + hash}}}}}})});
    EXPECT_EQ(got.skin.has_value(), c.kept);
    // A refused download must leave no file at the cache path.
    EXPECT_EQ(fs::exists(cache_file(hash)), c.kept);
  }
}

TEST_F(TexturesTest, DamagedCacheFileIsReplaced) {
  textures.serve("aa11", png_fixture(64, 64));
  // Placed exactly where the cache looks, so the fetch finds a file and has to reject its content
  // before downloading.
  qb::test::write_text(cache_file("aa11"), "damaged");
  // "none" is not hexadecimal, so the cape URL is refused and only the skin is requested.
  const auto got = fetch({textures_property(skin_and_cape("aa11", "none"))});
  ASSERT_EQ(got.skin, cache_file("aa11"));
  EXPECT_EQ(qb::test::read_text(cache_file("aa11")), png_fixture(64, 64));
}

// A file hard-linked at the cache file's temporary name by another program keeps its bytes.
TEST_F(TexturesTest, TheCacheFileIsNeverWrittenThroughItsTemporaryName) {
  textures.serve("aa11", png_fixture(64, 64));
  const fs::path file = cache_file("aa11");
  // Must match the program's own temporary name, for example 9f04....123.tmp for process 123;
  // otherwise the link would never be met.
  const fs::path temp = file.parent_path() / (file.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  qb::test::TempDir elsewhere;
  qb::test::write_text(elsewhere / "foreign", "foreign bytes");
  fs::create_directories(file.parent_path());
  // Both names share one file, so writing into the temporary name would change the foreign bytes.
  // The two temporary folders must be on the same file system for this to work.
  fs::create_hard_link(elsewhere / "foreign", temp);
  ASSERT_EQ(fetch({textures_property(skin_and_cape("aa11", "none"))}).skin, file);
  EXPECT_EQ(qb::test::read_text(file), png_fixture(64, 64));
  EXPECT_EQ(qb::test::read_text(elsewhere / "foreign"), "foreign bytes");
  // Only the finished file remains: the linked name is gone as well.
  EXPECT_EQ(qb::test::names_in(file.parent_path()), std::vector<std::string>{file.filename()});
}

TEST_F(TexturesTest, LinksInTheCacheAreRefused) {
  textures.serve("aa11", png_fixture(64, 64));
  qb::test::TempDir elsewhere;
  fs::create_directories(game / "assets");
  // Here the skins folder itself is a link. The skin is on offer at the host, but it must be
  // neither returned nor written at the far end.
  fs::create_symlink(elsewhere.path(), game / "assets/skins");
  EXPECT_FALSE(fetch({textures_property(skin_and_cape("aa11", "none"))}).skin);
  EXPECT_TRUE(qb::test::names_in(elsewhere.path()).empty());

  // Removes the link only, not the folder it points to.
  fs::remove(game / "assets/skins");
  const auto name = qb::appearance::texture_cache_name("aa11");
  fs::create_directories(game / "assets/skins");
  // Now the skins folder is real and the link stands one level lower, at the two-character folder,
  // so a check of the upper folder alone would not be enough.
  fs::create_symlink(elsewhere.path(), game / "assets/skins" / name.substr(0, 2));
  EXPECT_FALSE(fetch({textures_property(skin_and_cape("aa11", "none"))}).skin);
  EXPECT_TRUE(qb::test::names_in(elsewhere.path()).empty());
}

}  // namespace
