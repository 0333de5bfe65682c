// The launcher manifest's checks, one table over the document's keys, and the envelope's key.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher_install/launcher_manifest.hpp"
#include "support/release_fixtures.hpp"

namespace qb::test {
namespace {

namespace li = qb::launcher_install;
using storage::ReleaseChannel;

// Has the form of a SHA-256, 64 lower-case hex digits, but belongs to no file. That is enough
// here, because the parser gets no file to compare it with.
const std::string kSha(64, 'a');

// The accepted base document. Most cases alter a single key of it, so a refusal has one possible
// cause. It has no release_channel, which makes that key optional.
nlohmann::json valid_document() {
  return {{"format", 1}, {"kind", "quillbrook-launcher"}, {"platform", "linux-x64"},
          {"version", 1797891773}, {"sha256", kSha}, {"size", 4096}};
}

// An empty failure means the document must parse; otherwise the error must equal the text exactly.
struct Case {
  const char* name;
  std::string manifest;  // the signed document's text
  std::optional<std::string> failure;
};

// Replaces a key the base document has and adds one it lacks, such as release_channel or notes.
std::string with(const char* key, const nlohmann::json& value) {
  auto doc = valid_document();
  doc[key] = value;
  return doc.dump();
}
std::string without(const char* key) {
  auto doc = valid_document();
  doc.erase(key);
  return doc.dump();
}

TEST(LauncherManifest, DocumentRules) {
  // Expected for anything that is not a manifest of this launcher: a document that is no object,
  // or a wrong or missing format, kind or platform.
  const std::string other = "Манифест относится к другому приложению.";
  const std::string no_version = "В манифесте нет версии лаунчера.";
  const std::string bad_sha = "Некорректная SHA-256 лаунчера.";
  const std::string bad_size = "Некорректный размер лаунчера.";
  const std::string bad_channel = "Некорректный канал выпуска лаунчера.";
  // Both keys are missing, but the expected text is the platform's. This pins the order of the
  // checks: what the document is for comes before its version.
  auto no_platform_no_version = valid_document();
  no_platform_no_version.erase("platform");
  no_platform_no_version.erase("version");
  // The cases sit on both sides of each limit. Sizes from 1024 to 67108864 bytes pass, while 1023
  // and 67108865 fail. The hash must have exactly 64 lower-case hex digits, so 63 and 65 fail. The
  // format must be an integer, so 1.0 is refused although it equals 1. A release_channel may be
  // absent, but null or an empty string counts as a wrong channel. Unknown keys are ignored.
  const std::vector<Case> cases = {
      {"valid", valid_document().dump(), std::nullopt},
      {"array", "[1,2]", other},
      {"string", "\"quillbrook-launcher\"", other},
      {"format 1.0", R"({"format":1.0,"kind":"quillbrook-launcher","platform":"linux-x64","version":5,"sha256":")" + kSha +
                         R"(","size":4096})",
       other},
      {"format string", with("format", "1"), other},
      {"format 2", with("format", 2), other},
      {"no format", without("format"), other},
      {"kind in capitals", with("kind", "Quillbrook-Launcher"), other},
      {"windows platform", with("platform", "windows-x64"), other},
      {"no platform", without("platform"), other},
      {"no platform, no version", no_platform_no_version.dump(), other},
      {"version 0", with("version", 0), no_version},
      {"version negative", with("version", -3), no_version},
      {"version fraction", with("version", 3.5), no_version},
      {"version string", with("version", "5"), no_version},
      {"no version", without("version"), no_version},
      {"sha upper case", with("sha256", std::string(63, 'a') + "A"), bad_sha},
      {"sha 63", with("sha256", std::string(63, 'a')), bad_sha},
      {"sha 65", with("sha256", std::string(65, 'a')), bad_sha},
      {"sha not hex", with("sha256", std::string(63, 'a') + "g"), bad_sha},
      {"size 1023", with("size", 1023), bad_size},
      {"size 1024", with("size", 1024), std::nullopt},
      {"size 67108864", with("size", 67108864), std::nullopt},
      {"size 67108865", with("size", 67108865), bad_size},
      {"size missing", without("size"), bad_size},
      {"channel test", with("release_channel", "test"), std::nullopt},
      {"channel null", with("release_channel", nullptr), bad_channel},
      {"channel empty", with("release_channel", ""), bad_channel},
      {"channel capitals", with("release_channel", "PUBLIC"), bad_channel},
      {"extra keys", with("notes", {{"any", 1}}), std::nullopt},
  };
  // One pair signs and verifies every case, so a refusal comes from the document rules and not
  // from the signature.
  const Ed25519KeyPair key;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = li::parse_launcher_manifest(make_envelope(c.manifest, key), key.public_key());
    if (c.failure) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), *c.failure);
    } else {
      ASSERT_TRUE(parsed) << parsed.error();
      // The document has no path; the parser supplies this fixed name.
      EXPECT_EQ(parsed->file.path, "QuillbrookLauncher.exe");
      EXPECT_EQ(parsed->file.sha256, kSha);
    }
  }
}

TEST(LauncherManifest, FieldsAndChannel) {
  const Ed25519KeyPair key;
  auto parsed = li::parse_launcher_manifest(make_envelope(with("release_channel", "dev"), key), key.public_key());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->version, 1797891773u);
  EXPECT_EQ(parsed->file.size, 4096u);
  EXPECT_EQ(parsed->release_channel, ReleaseChannel::Dev);
  auto plain = li::parse_launcher_manifest(make_envelope(valid_document().dump(), key), key.public_key());
  ASSERT_TRUE(plain);
  // A missing channel stays distinguishable from "public". The self-update needs the difference,
  // since it refuses a test manifest that names no channel.
  EXPECT_EQ(plain->release_channel, std::nullopt);
  EXPECT_EQ(li::launcher_manifest_name(), "launcher-linux-x64.json");
}

TEST(LauncherManifest, SignatureOfTheOtherKeyFails) {
  const Ed25519KeyPair release_key;
  const Ed25519KeyPair test_key;
  const std::string manifest = valid_document().dump();
  // Each key signs once and is checked against the other, so the refusal does not depend on which
  // of the two is used.
  for (const auto* pair : {&release_key, &test_key}) {
    const auto* other = pair == &release_key ? &test_key : &release_key;
    auto parsed = li::parse_launcher_manifest(make_envelope(manifest, *pair), other->public_key());
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "Подпись выпуска Quillbrook не прошла проверку");
  }
  // This envelope holds a number in place of the manifest text and nothing else. It is reported as
  // incomplete, with a different text from that of a failed signature.
  auto broken = li::parse_launcher_manifest("{\"manifest\":1}", release_key.public_key());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Неполный манифест клиента");
}

TEST(LauncherManifest, ReleaseChannelNames) {
  EXPECT_EQ(li::parse_release_channel("public"), ReleaseChannel::Public);
  EXPECT_EQ(li::parse_release_channel("test"), ReleaseChannel::Test);
  EXPECT_EQ(li::parse_release_channel("dev"), ReleaseChannel::Dev);
  // Names match exactly: case counts, a trailing blank is not trimmed, and an unknown or empty
  // name gives no channel instead of falling back to Public.
  for (const char* text : {"", "Public", "TEST", "dev ", "stable"}) EXPECT_EQ(li::parse_release_channel(text), std::nullopt) << text;
}

}  // namespace
}  // namespace qb::test
