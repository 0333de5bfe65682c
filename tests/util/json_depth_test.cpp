// Documents nested far too deep, fed to every reader of JSON from outside that needs no peer: each
// refuses the document with its own failure (no crash), and a document nested 100 levels deep still
// reads where the format has room for it. The readers behind a peer (the game session reply, the
// DNS-over-HTTPS answer, the texture property) have such cases in their own tables.
#include <gtest/gtest.h>

#include <functional>

#include "account/browser_sign_in.hpp"
#include "account/stored_session.hpp"
#include "client_install/integrity.hpp"
#include "client_install/manifest.hpp"
#include "client_install/release_source.hpp"
#include "integration/bridge.hpp"
#include "launcher_install/launcher_manifest.hpp"
#include "platform/launcher_files.hpp"
#include "storage/data_root.hpp"
#include "support/deep_json.hpp"
#include "support/release_fixtures.hpp"
#include "util/json.hpp"

namespace qb::test {
namespace {

std::string nested(std::size_t depth) { return nested_json_arrays(depth); }

// The position the reader names for a document that first goes too deep: its first opening bracket
// at depth 129 (the documents here hold no bracket inside a string).
std::string too_deep_position(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ']' || text[i] == '}') --depth;
    if ((text[i] == '[' || text[i] == '{') && ++depth == kJsonDepthLimit + 1) {
      return " at line 1 column " + std::to_string(i + 1);
    }
  }
  return " (not too deep)";
}

// `member` put into the JSON object text as one more member.
std::string with_member(std::string object, const std::string& member) {
  object.insert(object.size() - 1, ",\"x\":" + member);
  return object;
}

template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error();
}
template <class T>
std::string outcome(const std::optional<T>& r) {
  return r ? "ok" : "none";
}

TEST(OutsideJson, EveryReaderRefusesADocumentNestedTooDeep) {
  const Ed25519KeyPair key;
  const std::string token(43, 't');
  const std::string too_deep = "nesting deeper than 128 levels";
  nlohmann::json launcher = {{"format", 1}, {"kind", "quillbrook-launcher"},
                             {"platform", platform::launcher_platform_name()},
                             {"version", 1797891773}, {"sha256", std::string(64, 'a')}, {"size", 4096}};
  const std::string launcher_text = launcher.dump();
  const std::string manifest_text = ManifestBuilder().json_text();

  struct Reader {
    const char* name;
    // The bytes the reader is given with `inner` at their deepest point, and the text of them in
    // which the reader meets the nesting (the manifest inside an envelope, or the bytes themselves).
    std::function<std::pair<std::string, std::string>(const std::string& inner)> document;
    std::function<std::string(std::string_view)> read;
    std::string refused;     // "{at}" stands for the reader's position of the fault
    bool room_for_depth;     // the format takes a value nested 100 levels deep
  };
  const auto same = [](std::string text) { return std::pair(text, text); };
  // The document with `inner` as one more member, signed into an envelope.
  const auto signed_with = [&](const std::string& document) {
    return [&key, document](const std::string& inner) {
      const std::string manifest = with_member(document, inner);
      return std::pair(make_envelope(manifest, key), manifest);
    };
  };
  const Reader readers[] = {
      {"a document read from outside", same, [](std::string_view b) { return outcome(read_json(b)); },
       too_deep + "{at}", true},
      {"signed envelope",
       [&](const std::string& inner) { return same(with_member(make_envelope(manifest_text, key), inner)); },
       [&](std::string_view b) { return outcome(client_install::verify_signed_envelope(b, key.public_key())); },
       "Манифест: " + too_deep + "{at}", true},
      {"client manifest under a good signature", signed_with(manifest_text),
       [&](std::string_view b) { return outcome(client_install::parse_client_manifest(b, key.public_key())); },
       "Манифест: " + too_deep + "{at}", true},
      {"launcher manifest under a good signature", signed_with(launcher_text),
       [&](std::string_view b) { return outcome(launcher_install::parse_launcher_manifest(b, key.public_key())); },
       "Манифест: " + too_deep + "{at}", true},
      {"launcher/start reply",
       [&](const std::string& inner) { return same(with_member(R"({"ticket":")" + token + R"("})", inner)); },
       [](std::string_view b) { return outcome(account::parse_sign_in_ticket(b)); }, "Некорректная заявка на вход",
       true},
      {"launcher/poll reply",
       [&](const std::string& inner) {
         return same(with_member(R"({"name":"Calm_Owl","token":")" + token + R"(","expires_in":60})", inner));
       },
       [](std::string_view b) { return outcome(account::parse_sign_in_session(b, 1000)); }, "Некорректная сессия входа",
       true},
      {"bridge SESSION answer",
       [&](const std::string& inner) { return same(R"({"access_token":"a","name":"Calm_Owl","uuid":)" + inner + "}"); },
       [](std::string_view b) {
         const auto answer = integration::session_answer(std::string(b));
         return answer ? std::string("ok") : integration::game_session_corrupt_error();
       },
       "игровая сессия повреждена", true},
      {"session file",
       [&](const std::string& inner) {
         return same(with_member(R"({"expires":2000,"name":"Calm_Owl","token":")" + token + R"("})", inner));
       },
       [](std::string_view b) { return outcome(account::parse_session_plaintext(b, 1000)); }, "none", true},
      {"prepared integrity record",
       [&](const std::string& inner) { return same(with_member(integrity_record_json({{"assets/a.json", "a"}}), inner)); },
       [](std::string_view b) { return outcome(client_install::parse_integrity_record(b)); }, "none", true},
      {"data-location.json", same, [](std::string_view b) { return outcome(storage::parse_data_location(b)); }, "none",
       false},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    const auto [bytes, text] = r.document(nested(200000));
    std::string refused = r.refused;
    if (const auto at = refused.find("{at}"); at != std::string::npos) refused.replace(at, 4, too_deep_position(text));
    EXPECT_EQ(r.read(bytes), refused);
    if (r.room_for_depth) EXPECT_EQ(r.read(r.document(nested(100)).first), "ok");
  }
}

TEST(OutsideJson, TheDepthLimitIsExactAndCountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string document;
    std::string outcome;
  };
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += R"({"a":)";
  objects += "1" + std::string(129, '}');
  const Case cases[] = {
      {nested(128), "ok"},
      {nested(129), "nesting deeper than 128 levels at line 1 column 129"},
      {objects, "nesting deeper than 128 levels at line 1 column " + std::to_string(128 * 5 + 1)},
      {"\n [" + nested(128) + "]", "nesting deeper than 128 levels at line 2 column 130"},
      {"[\"" + std::string(300, '[') + "\\\"{\"]", "ok"},
      {"[\"" + std::string(300, '[') + "\\\"{\"," + nested(200) + "]",
       "nesting deeper than 128 levels at line 1 column 435"},
      // A fault before the nesting goes too deep is the one named.
      {"[[x" + nested(200), "syntax error while parsing value - invalid literal; last read: '[[x' at line 1 column 3"},
  };
  for (const auto& c : cases) {
    const auto read = read_json(c.document);
    EXPECT_EQ(read ? std::string("ok") : read.error(), c.outcome) << c.document.substr(0, 40);
  }
  // What it reads is what the library's own reader makes of it, duplicate keys and all.
  const std::string text = R"({"b":[1,-2,3.5,"x",null,true,{"c":{}}],"a":{"k":1,"k":2},"e":[]})";
  EXPECT_EQ(read_json(text).value(), nlohmann::json::parse(text));
  EXPECT_EQ(read_ordered_json(text).value().dump(), nlohmann::ordered_json::parse(text).dump());
}

}  // namespace
}  // namespace qb::test
