// Client manifest rules: fields, the release file table, digests, sizes and totals.
#include <gtest/gtest.h>

#include "client_install/manifest.hpp"
#include "support/result_check.hpp"
#include "support/release_fixtures.hpp"

namespace qb::client_install {
namespace {

using test::Ed25519KeyPair;
using test::make_envelope;
using test::ManifestBuilder;

// Runs parse_client_manifest over signed documents, from signature and top-level fields to single
// items and the sums over the list. Documents are signed with the key they are checked against,
// except where the signature is the subject, so a refusal comes from the rule being tested.
// ManifestBuilder starts with a complete manifest that tests then extend, spoil or shorten. The
// first fault met decides the text, which makes the order of the checks part of what is tested.
// The path matcher, the program extension test and the lenient index are also called directly.
const std::string kOtherGame = "Манифест относится к другой версии игры или платформе";
const std::string kBadPath = "Неподдерживаемый путь в выпуске клиента";
const std::string kIncomplete = "Манифест клиента неполон";

class ManifestTest : public ::testing::Test {
 protected:
  Result<ClientManifest> parse(const nlohmann::json& doc) {
    // Signing happens after the document has been changed, so a spoiled field never shows up as a
    // signature fault.
    return parse_client_manifest(make_envelope(doc.dump(), key_), key_.public_key());
  }
  // Parses a document given as text, so numbers keep their written form (1.0, 1e0, 1.5).
  Result<ClientManifest> parse_text(const std::string& text) {
    return parse_client_manifest(make_envelope(text, key_), key_.public_key());
  }
  // Takes the document by value, so a shared base can serve many cases without being altered.
  static nlohmann::json with_item(nlohmann::json doc, nlohmann::json item) {
    doc["files"].push_back(std::move(item));
    return doc;
  }
  // Valid for an accepted path with the default size; tests spoil the path, the size or,
  // afterwards, the digest.
  static nlohmann::json item(std::string path, std::uint64_t size = 1) {
    return {{"path", std::move(path)}, {"sha256", std::string(64, 'a')}, {"size", size}};
  }
  Ed25519KeyPair key_;
};

TEST_F(ManifestTest, AValidManifestKeepsVersionAndOrder) {
  ManifestBuilder b;
  // Version 0 is an ordinary version and not a sign of a missing one. The dollar sign, as in names
  // of nested Java classes, is allowed in class paths.
  b.version(0).file("support/LICENSE", "license").file("support/exporters/net/x/Foo$1.class", "class");
  const auto m = parse_client_manifest(b.envelope(key_), key_.public_key());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, 0u);
  EXPECT_EQ(m->files, b.entries());
}

TEST_F(ManifestTest, SignatureFailuresComeFirstAndUnchanged) {
  const Ed25519KeyPair other;
  // The manifest itself is valid and only the signer differs, so the text of the envelope check
  // must come through without a prefix.
  const auto r = parse_client_manifest(ManifestBuilder().envelope(other), key_.public_key());
  EXPECT_EQ(test::error_of(r), "Подпись выпуска Quillbrook не прошла проверку");
}

TEST_F(ManifestTest, TopLevelFieldRules) {
  const std::string files = ManifestBuilder().document()["files"].dump();
  // Each argument is raw JSON text, so quotes decide between string and number, and an empty
  // argument leaves the member out. The file list stays valid, which keeps the fault in the
  // fields.
  auto doc = [&](std::string format, std::string minecraft, std::string platform, std::string version) {
    std::string out = "{";
    if (!format.empty()) out += "\"format\":" + format + ",";
    if (!minecraft.empty()) out += "\"minecraft\":" + minecraft + ",";
    if (!platform.empty()) out += "\"platform\":" + platform + ",";
    if (!version.empty()) out += "\"version\":" + version + ",";
    return out + "\"files\":" + files + "}";
  };
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The format must be written as an integer: 1.0 and 1e0 equal 1 but are refused. The version
  // must fit 64 unsigned bits, so 18446744073709551616, one above the largest value, counts as
  // missing. A files member that is absent or no array is a bad list, while an empty array is a
  // proper list that lacks the required files.
  const Case cases[] = {
      {doc("1", "\"26.3\"", "\"windows-x64\"", "7"), ""},
      {doc("1", "\"26.3\"", "\"windows-x64\"", "0"), ""},
      {doc("1.0", "\"26.3\"", "\"windows-x64\"", "7"), kOtherGame},
      {doc("1e0", "\"26.3\"", "\"windows-x64\"", "7"), kOtherGame},
      {doc("2", "\"26.3\"", "\"windows-x64\"", "7"), kOtherGame},
      {doc("", "\"26.3\"", "\"windows-x64\"", "7"), kOtherGame},
      {doc("1", "\"26.3.0\"", "\"windows-x64\"", "7"), kOtherGame},
      {doc("1", "26.3", "\"windows-x64\"", "7"), kOtherGame},
      {doc("1", "\"26.3\"", "", "7"), kOtherGame},
      {doc("1", "\"26.3\"", "\"linux-x64\"", "7"), kOtherGame},
      {doc("1", "\"26.3\"", "\"windows-x64\"", "-1"), "В манифесте нет версии выпуска"},
      {doc("1", "\"26.3\"", "\"windows-x64\"", "\"5\""), "В манифесте нет версии выпуска"},
      {doc("1", "\"26.3\"", "\"windows-x64\"", "5.0"), "В манифесте нет версии выпуска"},
      {doc("1", "\"26.3\"", "\"windows-x64\"", "18446744073709551616"), "В манифесте нет версии выпуска"},
      {doc("1", "\"26.3\"", "\"windows-x64\"", ""), "В манифесте нет версии выпуска"},
      {"[1]", kOtherGame},
      {R"({"format":1,"minecraft":"26.3","platform":"windows-x64","version":1,"files":{}})",
       "Некорректный список файлов выпуска"},
      {R"({"format":1,"minecraft":"26.3","platform":"windows-x64","version":1,"files":[]})", kIncomplete},
      {R"({"format":1,"minecraft":"26.3","platform":"windows-x64","version":1})", "Некорректный список файлов выпуска"},
  };
  for (const auto& c : cases) {
    const auto r = parse_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // The largest version must arrive exactly; a detour through floating point would round it.
  EXPECT_EQ(parse_text(doc("1", "\"26.3\"", "\"windows-x64\"", "18446744073709551615"))->version,
            18446744073709551615ull);
}

TEST_F(ManifestTest, AtMost350Items) {
  ManifestBuilder b;
  // The builder already holds files, so the loop watches the list size and uses i only to make
  // names unique.
  for (int i = 0; b.files().size() < 350; ++i) b.file("support/exporters/c" + std::to_string(i) + ".class", "x");
  EXPECT_TRUE(parse(b.document()));
  b.file("support/exporters/one-more.class", "x");
  EXPECT_EQ(test::error_of(parse(b.document())), "Некорректный список файлов выпуска");
}

TEST_F(ManifestTest, ClassPathRule) {
  const std::string exporters = "support/exporters/";
  // The fixed parts take 18 and 6 bytes, which leaves 213 for the name under the limit of 237.
  const std::string long_ok = exporters + std::string(213, 'a') + ".class";   // 237 bytes
  const std::string too_long = exporters + std::string(214, 'a') + ".class";  // 238 bytes
  ASSERT_EQ(long_ok.size(), 237u);
  // Dots are fine inside a segment, as in a..b, but a segment may not begin or end with one, as
  // the refused list shows.
  for (const std::string& accepted : {exporters + "a.class", exporters + "net/x/Foo$1.class",
                                      exporters + "a..b/c.class", exporters + "A-b_c.d/E.class", long_ok}) {
    EXPECT_EQ(match_release_file_path(accepted), std::optional<std::string_view>(accepted)) << accepted;
    EXPECT_TRUE(parse(with_item(ManifestBuilder().document(), item(accepted)))) << accepted;
  }
  // Matching is case-sensitive and limited to ASCII, and a class needs a name before its
  // extension. The two client paths look plausible but are not on the fixed list.
  for (const std::string& refused :
       {exporters + ".class", exporters + "../x.class", exporters + "a//b.class", exporters + "a/.b.class",
        exporters + "a./b.class", exporters + "x.CLASS", exporters + "a b.class", exporters + "a\\b.class",
        exporters + "/a.class", exporters + "ü.class", std::string("Support/LICENSE"),
        std::string("client/Quillbrook-Game.exe"), std::string("support/license"), std::string("client/other.dll"),
        too_long, std::string("support/exporters/"), std::string("")}) {
    EXPECT_FALSE(match_release_file_path(refused)) << refused;
    // The same path goes through the whole parser, which proves that the manifest check applies
    // the matcher's verdict.
    const auto r = parse(with_item(ManifestBuilder().document(), item(refused)));
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), kBadPath) << refused;
  }
  EXPECT_FALSE(match_release_file_path(std::nullopt));
  for (const auto fixed : kReleaseFixedPaths) EXPECT_TRUE(match_release_file_path(fixed)) << fixed;
}

TEST_F(ManifestTest, ItemRulesInTheirOrder) {
  const auto base = ManifestBuilder().document();
  auto bad_sha = item("support/LICENSE");
  // Upper-case hex is refused here, although an integrity record accepts it.
  bad_sha["sha256"] = std::string(64, 'A');
  auto short_sha = item("support/LICENSE");
  short_sha["sha256"] = std::string(63, 'a');
  auto numeric_sha = item("support/LICENSE");
  numeric_sha["sha256"] = 5;
  auto no_path = item("support/LICENSE");
  no_path.erase("path");
  struct Case {
    std::string name;
    nlohmann::json doc;
    std::string error;
  };
  // The last two cases hold the same two faults in opposite order. The item that comes first
  // decides the text, so items are checked one after another instead of one rule being run over
  // the whole list.
  const Case cases[] = {
      {"bare string", with_item(base, "support/LICENSE"), kBadPath},
      {"no path", with_item(base, no_path), kBadPath},
      {"numeric path", with_item(base, {{"path", 1}, {"sha256", std::string(64, 'a')}, {"size", 1}}), kBadPath},
      {"duplicate", with_item(with_item(base, item("support/LICENSE")), item("support/LICENSE")),
       "Дублирование пути в выпуске клиента"},
      {"upper-case digest", with_item(base, bad_sha), "Некорректная SHA-256 в выпуске клиента"},
      {"63-character digest", with_item(base, short_sha), "Некорректная SHA-256 в выпуске клиента"},
      {"numeric digest", with_item(base, numeric_sha), "Некорректная SHA-256 в выпуске клиента"},
      {"size 0", with_item(base, item("support/LICENSE", 0)), "Некорректный размер файла выпуска"},
      {"size 536870913", with_item(base, item("support/LICENSE", 536870913)), "Некорректный размер файла выпуска"},
      {"bad path before bad digest", with_item(with_item(base, item("support/nope")), bad_sha), kBadPath},
      {"bad digest before bad path", with_item(with_item(base, bad_sha), item("support/nope")),
       "Некорректная SHA-256 в выпуске клиента"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.doc);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // The limit of 536870912 bytes (512 MiB) is itself allowed.
  EXPECT_TRUE(parse(with_item(base, item("support/LICENSE", 536870912))));

  // Sizes written as fractions or negative numbers.
  std::string text = base.dump();
  // The last closing bracket ends the files array, so the text lands behind its final item; the
  // leading comma relies on the array not being empty. Editing the text leaves 1.5 as written,
  // which item() could not carry in its integer parameter.
  text.insert(text.rfind(']'), R"(,{"path":"support/LICENSE","sha256":")" + std::string(64, 'a') + R"(","size":1.5})");
  EXPECT_EQ(test::error_of(parse_text(text)), "Некорректный размер файла выпуска");
  text = base.dump();
  text.insert(text.rfind(']'), R"(,{"path":"support/LICENSE","sha256":")" + std::string(64, 'a') + R"(","size":-3})");
  EXPECT_EQ(test::error_of(parse_text(text)), "Некорректный размер файла выпуска");
}

TEST_F(ManifestTest, RequiredFilesAndTotalSize) {
  EXPECT_TRUE(parse(ManifestBuilder().document()));  // support/LICENSE may be absent
  for (const auto required : kRequiredReleaseFiles) {
    ManifestBuilder b;
    b.remove(required);
    // Each required file is left out in turn from an otherwise complete manifest.
    EXPECT_EQ(test::error_of(parse(b.document())), kIncomplete) << required;
  }
  // Ten small files plus two large ones that bring the total to exactly 1 GiB, then one byte more.
  auto doc = ManifestBuilder().document();
  std::uint64_t small = 0;
  for (const auto& f : doc["files"]) small += f["size"].get<std::uint64_t>();
  doc["files"].push_back(item("support/LICENSE", 536870912));
  // Together with the other files this gives 2 x 536870912 = 1073741824 bytes. Both large files
  // stay within the limit for one file, even after the extra byte below, so only the total can
  // cause the refusal.
  doc["files"].push_back(item("support/exporters/big.class", 536870912 - small));
  EXPECT_TRUE(parse(doc));
  doc["files"].back()["size"] = 536870912 - small + 1;
  EXPECT_EQ(test::error_of(parse(doc)), kIncomplete);
}

TEST(ProgramExtensionTest, NamesThatArePrograms) {
  // Only the last path component counts, with either slash as separator, and case is ignored.
  for (const char* yes : {"a.exe", "A.EXE", "a.b.EXE", "x..dll", "client/Tool.DLL", "s.Ps1", "b.bat", "c.cmd",
                          "d.com", "e.cpl", "f.ocx", "g.scr", "h.vbs", "dir.x/y.exe", "dir\\y.exe"}) {
    EXPECT_TRUE(has_program_extension(yes)) << yes;
  }
  // A name needs something before the dot, so .exe alone is no program. The extension must also
  // end the name: a trailing dot, an extra letter or a further path component rules it out. A jar
  // is not a program by this test.
  for (const char* no : {"exe", ".exe", "a.exe.", "..", "a.exee", "a.ex", "a.jar", "a.exe/b", "a.e xe", ""}) {
    EXPECT_FALSE(has_program_extension(no)) << no;
  }
}

TEST(IndexFilesTest, LenientIndexSkipsBadItemsAndLaterWins) {
  // Both items for path a are usable; the others lack a member or give one the wrong type or sign.
  // They are dropped silently, where parse_client_manifest would refuse the whole document.
  const auto items = nlohmann::json::parse(R"([
    {"path":"a","size":1,"sha256":"x"},
    {"path":"b","size":-1,"sha256":"x"},
    {"path":"c","size":1.5,"sha256":"x"},
    {"path":"d","sha256":"x"},
    {"path":"e","size":1,"sha256":5},
    {"path":7,"size":1,"sha256":"x"},
    "f",
    {"path":"a","size":2,"sha256":"ABC"}
  ])");
  const auto index = index_files_by_path(items);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at("a").size, 2u);
  // The digest is taken over as written: neither its length nor its case is checked here, so
  // callers cannot assume a well-formed one.
  EXPECT_EQ(index.at("a").sha256, "ABC");
}

}  // namespace
}  // namespace qb::client_install
