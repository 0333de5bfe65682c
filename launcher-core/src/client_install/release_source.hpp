#pragma once
// Where a channel's releases come from and who vouches for them: the three release sources, the two
// built-in Ed25519 keys, and the signed envelope in which every manifest travels.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>
#include <nlohmann/json_fwd.hpp>

#include "client_install/public_key.hpp"
#include "storage/data_root.hpp"
#include "util/result.hpp"

namespace qb::client_install {

struct ReleaseSource {
  boost::urls::url base_url;  // absolute, its path ends in "/"
  PublicKey signing_key{};
  std::string path_prefix;    // relative, ends in "/"
};

inline constexpr std::string_view kLocalReleaseServerUrl = "http://127.0.0.1:18443/";
inline constexpr std::string_view kClientManifestName = "manifest-windows-x64.json";

// The built-in key texts (the build's settings; either may be empty).
std::string_view release_key_text();
std::string_view test_key_text();

// The 32 bytes of a key text. No key is an empty text. Failures: "Некорректный ключ подписи выпуска"
// (not strict base64), "В этой сборке лаунчера нет ключа подписи выпуска" (not 32 bytes).
Result<PublicKey> decode_release_public_key(std::optional<std::string_view> key_text);

// The decoded key of a channel: the release key for Public, the test key otherwise.
Result<PublicKey> channel_public_key(bool uses_test_key);

// "http://127.0.0.1:18443/" parsed.
Result<boost::urls::url> local_release_server_url();

// What a caller may put in place of the built-in base URL or key (tests and tools pointing a run at
// a loopback release server).
struct ReleaseSourceOverrides {
  std::optional<boost::urls::url> base_url;
  std::optional<PublicKey> signing_key;
};

// The source of a channel, chosen afresh for every install or check: the base URL first, the key
// second; the first failure is the result.
Result<ReleaseSource> release_source(storage::ReleaseChannel channel);
Result<ReleaseSource> release_source(storage::ReleaseChannel channel, const ReleaseSourceOverrides& overrides);

// "{prefix}manifest-windows-x64.json" and "{prefix}files/{sha256}" resolved against the base.
boost::urls::url client_manifest_url(const ReleaseSource& source);
boost::urls::url release_file_url(const ReleaseSource& source, std::string_view sha256);

// "Манифест: {fault}"
std::string manifest_json_error(std::string_view fault);

// The manifest document of an envelope whose signature the key confirms over exactly the decoded
// manifest bytes. Nothing inside the manifest is interpreted.
Result<nlohmann::json> verify_signed_envelope(std::string_view envelope_bytes, const PublicKey& key);

// The decoded bytes of one string member of the envelope.
Result<std::string> decode_envelope_field(const nlohmann::json& envelope, std::string_view name);

// Parses one JSON document (white space around it allowed, nothing after it, nested at most
// kJsonDepthLimit deep). The failure text is the reader's description ending in
// " at line {line} column {column}".
Result<nlohmann::json> parse_json_document(std::string_view bytes);

}  // namespace qb::client_install
