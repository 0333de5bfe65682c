// Release sources, built-in keys and the signed envelope, with the exact texts a player sees.
#include <gtest/gtest.h>

#include "account/base_url.hpp"
#include "client_install/release_source.hpp"
#include "support/result_check.hpp"
#include "support/release_fixtures.hpp"
#include "util/base64.hpp"

namespace qb::client_install {
namespace {

using test::Ed25519KeyPair;
using test::make_envelope;

// Follows a release from its configured key text to a manifest document that may be trusted to
// parse: key decoding, URL building, signature verification and the base64 field reader below it.
// The envelope tests bring their own key pairs, so they do not depend on the keys built into the
// launcher. make_envelope signs a manifest and can bend one detail, and verify_signed_envelope
// then has to name that fault. Fixed texts are compared whole, while JSON faults are mostly
// checked by label and position.
const std::string kManifest = R"({"format":1,"version":3})";

// Two kinds of refusal are kept apart. Valid base64 of the wrong decoded length reads like a
// missing key (AAAA is only three bytes), while text that the strict decoder rejects is called an
// incorrect key. The case marked for unused bits ends in B, whose lowest bit falls outside the
// encoded bytes and must be zero.
TEST(ReleaseKeyTest, DecodesOnlyThirtyTwoBytesOfStrictBase64) {
  const Ed25519KeyPair pair;
  const auto key = decode_release_public_key(pair.public_key_base64());
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, pair.public_key());

  struct Case {
    // nullopt stands for a build with no key text, and value_or gives that case a printable name
    // in failure messages.
    std::optional<std::string_view> text;
    std::string_view error;
  };
  const Case cases[] = {
      {std::nullopt, "В этой сборке лаунчера нет ключа подписи выпуска"},
      {"", "В этой сборке лаунчера нет ключа подписи выпуска"},
      {"AAAA", "В этой сборке лаунчера нет ключа подписи выпуска"},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "В этой сборке лаунчера нет ключа подписи выпуска"},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Некорректный ключ подписи выпуска"},   // no padding
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA-", "Некорректный ключ подписи выпуска"},  // URL-safe
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=", "Некорректный ключ подписи выпуска"},  // unused bits
      {" AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "Некорректный ключ подписи выпуска"},
  };
  for (const auto& c : cases) {
    const auto r = decode_release_public_key(c.text);
    ASSERT_FALSE(r) << c.text.value_or("<none>");
    EXPECT_EQ(r.error(), c.error) << c.text.value_or("<none>");
  }
}

TEST(ReleaseSourceTest, ChannelsUseTheirBaseAndPrefix) {
  const auto local = local_release_server_url();
  ASSERT_TRUE(local);
  EXPECT_EQ(local->buffer(), "http://127.0.0.1:18443/");

  // A build may carry no key: the source then fails with the key text, after the base was taken.
  for (const auto channel : {storage::ReleaseChannel::Public, storage::ReleaseChannel::Test,
                             storage::ReleaseChannel::Dev}) {
    // Test and Dev share the test key text; only Public uses the release key text.
    const bool uses_test = channel != storage::ReleaseChannel::Public;
    const auto key = decode_release_public_key(uses_test ? test_key_text() : release_key_text());
    const auto source = release_source(channel);
    // Comparing presence on both sides lets the same test pass in builds with and without keys.
    // The signing key is compared only when a source exists.
    ASSERT_EQ(source.has_value(), key.has_value());
    if (!source) {
      EXPECT_EQ(source.error(), key.error());
      continue;
    }
    EXPECT_EQ(source->signing_key, *key);
  }

  // The public base is the accounts service's, written with its "/" path.
  const auto accounts = account::parse_accounts_base_url("https://quillbrook.net");
  ASSERT_TRUE(accounts) << accounts.error();
  EXPECT_EQ(accounts->buffer(), "https://quillbrook.net/");
  // These sources are put together by hand, so the URL checks run even where release_source fails
  // for lack of a key. The prefix carries its own closing slash and follows the slash that ends
  // the base.
  ReleaseSource public_source{*accounts, {}, "releases/client/"};
  EXPECT_EQ(client_manifest_url(public_source).buffer(),
            "https://quillbrook.net/releases/client/manifest-windows-x64.json");

  ReleaseSource test_source{*local, {}, "releases/test/client/"};
  EXPECT_EQ(client_manifest_url(test_source).buffer(),
            "http://127.0.0.1:18443/releases/test/client/manifest-windows-x64.json");
  // A release file is addressed by its digest rather than by its path in the manifest.
  EXPECT_EQ(release_file_url(test_source, std::string(64, 'a')).buffer(),
            "http://127.0.0.1:18443/releases/test/client/files/" + std::string(64, 'a'));
}

TEST(SignedEnvelopeTest, AValidEnvelopeGivesTheManifestDocument) {
  const Ed25519KeyPair key;
  // Unknown members, the order of members and JSON white space around the envelope must not
  // matter, since the signature covers only the decoded manifest bytes.
  for (const auto& envelope : {make_envelope(kManifest, key), make_envelope(kManifest, key, {test::extra_members()}),
                               make_envelope(kManifest, key, {test::signature_first()}),
                               "  \n" + make_envelope(kManifest, key) + "\r\n\t "}) {
    const auto doc = verify_signed_envelope(envelope, key.public_key());
    ASSERT_TRUE(doc) << doc.error();
    // The value 3 stands in kManifest and nowhere in the envelope itself, so this shows that the
    // inner document is returned.
    EXPECT_EQ((*doc)["version"], 3);
  }
}

TEST(SignedEnvelopeTest, FaultsGiveTheirExactTexts) {
  const Ed25519KeyPair key;
  const Ed25519KeyPair other;
  // The signature is made over the raw manifest bytes. Signing their base64 text instead is one of
  // the faults below.
  const std::string sig = base64_encode(key.sign(kManifest));
  const std::string man = base64_encode(kManifest);
  struct Case {
    std::string name;
    std::string envelope;
    std::string error;
  };
  const std::string incomplete = "Неполный манифест клиента";
  const std::string bad_signature = "Подпись выпуска Quillbrook не прошла проверку";
  // A manifest long enough to be broken into lines: the first break is at offset 76.
  const std::string long_manifest = R"({"format":1,"padding":")" + std::string(120, 'x') + R"("})";
  // A missing or non-text member gives the incomplete text, broken base64 gives a decoder text,
  // and only then does the signature count. The decoder label is the same for both fields, so a
  // bad signature text is also reported under it. The missing-padding case has its own manifest
  // because 7 bytes encode with two padding signs, while the 24 bytes of kManifest need none.
  const Case cases[] = {
      {"array", "[1,2]", incomplete},
      {"no signature", R"({"manifest":")" + man + R"("})", incomplete},
      {"no manifest", R"({"signature":")" + sig + R"("})", incomplete},
      {"numeric manifest", R"({"manifest":5,"signature":")" + sig + R"("})", incomplete},
      {"line-broken base64", make_envelope(long_manifest, key, {test::line_broken_base64()}),
       "Манифест: Invalid symbol 10, offset 76."},
      {"trailing line feed", make_envelope(kManifest, key, {test::trailing_line_feed()}),
       "Манифест: Invalid symbol 10, offset " + std::to_string(man.size()) + "."},
      {"missing padding", make_envelope(R"({"a":1})", key, {test::missing_padding()}), "Манифест: Invalid padding"},
      {"bad signature base64", R"({"manifest":")" + man + R"(","signature":"@@@@"})",
       "Манифест: Invalid symbol 64, offset 0."},
      {"signature over base64 text", make_envelope(kManifest, key, {test::signature_over_base64_text()}),
       bad_signature},
      {"63-byte signature", make_envelope(kManifest, key, {test::short_signature()}), bad_signature},
      {"wrong key", make_envelope(kManifest, key, {test::signed_with(other)}), bad_signature},
      {"re-spaced JSON", make_envelope(kManifest, key, {test::respaced_json(kManifest)}), bad_signature},
      {"empty signature", R"({"manifest":")" + man + R"(","signature":""})", bad_signature},
  };
  for (const auto& c : cases) {
    const auto r = verify_signed_envelope(c.envelope, key.public_key());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(SignedEnvelopeTest, JsonFaultsCarryTheReaderPosition) {
  const Ed25519KeyPair key;
  // An object cut short, two documents in a row, no input and a misspelt literal reach the parser
  // in different ways. Only the label and the position format are fixed here, not the parser's
  // wording.
  for (const std::string_view bytes : {std::string_view("{\"manifest\":"), std::string_view("{}\n{}"),
                                       std::string_view(""), std::string_view("{\n  \"a\": tru }")}) {
    const auto r = verify_signed_envelope(bytes, key.public_key());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Манифест: ")) << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(" column "), std::string::npos) << r.error();
  }
  // Columns count from 1 on the second line: t, r and u stand at 8 to 10, so the space at 11 is
  // where the missing e is noticed.
  const auto second_line = verify_signed_envelope("{\n  \"a\": tru }", key.public_key());
  ASSERT_FALSE(second_line);
  EXPECT_TRUE(second_line.error().ends_with(" at line 2 column 11")) << second_line.error();

  // A byte order mark is no white space: neither before the envelope nor before the signed manifest.
  const std::string bom = "\xEF\xBB\xBF";
  // The first envelope fails when the outer JSON is read. In the second the mark is part of the
  // signed bytes, so the signature holds and the inner JSON fails at the same position.
  for (const auto& envelope : {bom + make_envelope(kManifest, key), make_envelope(bom + kManifest, key)}) {
    const auto marked = verify_signed_envelope(envelope, key.public_key());
    ASSERT_FALSE(marked);
    EXPECT_TRUE(marked.error().starts_with("Манифест: ")) << marked.error();
    EXPECT_TRUE(marked.error().ends_with(" at line 1 column 1")) << marked.error();
  }

  // Signed bytes that are not JSON pass the signature and fail as JSON.
  const auto not_json = verify_signed_envelope(make_envelope("not json", key), key.public_key());
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("Манифест: ")) << not_json.error();
  EXPECT_NE(not_json.error().find(" at line 1 column "), std::string::npos) << not_json.error();
}

TEST(SignedEnvelopeTest, DecoderTextsUnderTheManifestLabel) {
  struct Case {
    std::string text;
    std::string error;  // empty: decodes to `decoded`
    std::string decoded = {};
  };
  // Symbols are reported by character code and offsets count from 0. One byte fills 8 of the 12
  // bits in two symbols, so the last 4 bits must be zero: Q (010000) passes and R (010001) does
  // not. A single leftover symbol, as in QUJDR, cannot hold a byte and is a length fault. Padding
  // counts only at the very end, so in the case with a trailing space the first padding sign is
  // blamed, not the space.
  const Case cases[] = {
      {"", "", ""},
      {"QQ==", "", "A"},
      {"QUI=", "", "AB"},
      {"QUJD", "", "ABC"},
      {"QUJDRA", "Манифест: Invalid padding"},
      {"QUJDRA=", "Манифест: Invalid padding"},
      {"QUJDREU", "Манифест: Invalid padding"},
      {"QUJDR", "Манифест: Invalid input length: 5"},
      {"QR==", "Манифест: Invalid last symbol 82, offset 1."},
      {"QUJ=", "Манифест: Invalid last symbol 74, offset 2."},
      {"QQ=A", "Манифест: Invalid symbol 61, offset 2."},
      {"=QQQ", "Манифест: Invalid symbol 61, offset 0."},
      {"QQ== ", "Манифест: Invalid symbol 61, offset 2."},
      {"-_==", "Манифест: Invalid symbol 45, offset 0."},
      {"QU I", "Манифест: Invalid symbol 32, offset 2."},
  };
  for (const auto& c : cases) {
    // The field is read straight from a JSON object, which keeps signatures out of these cases.
    const auto r = decode_envelope_field(nlohmann::json{{"manifest", c.text}}, "manifest");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.decoded) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(SignedEnvelopeTest, DecodeFieldIgnoresOtherMembers) {
  nlohmann::json envelope = {{"manifest", base64_encode("abc")}, {"x", 1}};
  const auto r = decode_envelope_field(envelope, "manifest");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "abc");
  envelope["manifest"] = "";
  EXPECT_EQ(*decode_envelope_field(envelope, "manifest"), "");
  // An absent member and an envelope that is no object end in the same text.
  EXPECT_EQ(test::error_of(decode_envelope_field(envelope, "signature")), "Неполный манифест клиента");
  EXPECT_EQ(test::error_of(decode_envelope_field(nlohmann::json("text"), "manifest")), "Неполный манифест клиента");
}

}  // namespace
}  // namespace qb::client_install
