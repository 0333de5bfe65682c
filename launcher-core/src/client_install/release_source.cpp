/*
 * Picks where a channel's files are fetched from and which key vouches for them, then opens the
 * signed JSON that arrives from there. release_source combines a base URL, a path prefix and a key
 * into one value, and the two URL builders resolve names against it. verify_signed_envelope takes
 * that key and the downloaded bytes, and hands out the inner document after the signature has
 * passed. Nothing is kept between calls, and failures travel back as ready-made message text in
 * the Result.
 */
#include "client_install/release_source.hpp"

#include <openssl/evp.h>

#include <memory>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/base_url.hpp"
#include "qb/build_config.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

namespace qb::client_install {

namespace {

constexpr std::string_view kIncompleteManifest = "Неполный манифест клиента";
constexpr std::string_view kBadSignature = "Подпись выпуска Quillbrook не прошла проверку";

bool ed25519_verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  // An Ed25519 signature is 64 bytes long, so any other length is refused before OpenSSL is
  // involved.
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a named
  // digest for this key type. It also has no incremental form, hence the single EVP_DigestVerify
  // call over the whole message.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A wrong signature gives 0 and other errors may give a negative value, so the result is
  // compared with 1 and not merely tested for non-zero.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::string_view release_key_text() { return build::release_public_key; }
std::string_view test_key_text() { return build::test_public_key; }

Result<PublicKey> decode_release_public_key(std::optional<std::string_view> key_text) {
  // An absent key takes the same path as an empty text, so both end in the same failure.
  const std::string_view text = key_text.value_or(std::string_view{});
  auto decoded = base64_decode(text);
  if (!decoded) return fail("Некорректный ключ подписи выпуска");
  // The copy below has no bound of its own and relies on this check to stay inside the key array.
  if (decoded->size() != 32) return fail("В этой сборке лаунчера нет ключа подписи выпуска");
  PublicKey key{};
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

Result<PublicKey> channel_public_key(bool uses_test_key) {
  return decode_release_public_key(uses_test_key ? test_key_text() : release_key_text());
}

Result<boost::urls::url> local_release_server_url() {
  auto parsed = boost::urls::parse_absolute_uri(kLocalReleaseServerUrl);
  if (!parsed) return fail(parsed.error().message());
  // Parsing yields a view into the text; the url built here owns its characters.
  return boost::urls::url(*parsed);
}

Result<ReleaseSource> release_source(storage::ReleaseChannel channel) { return release_source(channel, {}); }

Result<ReleaseSource> release_source(storage::ReleaseChannel channel, const ReleaseSourceOverrides& overrides) {
  const bool is_public = channel == storage::ReleaseChannel::Public;
  ReleaseSource source;
  if (overrides.base_url) {
    source.base_url = *overrides.base_url;
  } else {
    auto base = is_public ? account::accounts_base_url() : local_release_server_url();
    if (!base) return fail(std::move(base.error()));
    source.base_url = std::move(*base);
  }
  // The prefixes have no leading slash. With one, resolution would replace the whole path of the
  // base URL instead of extending it.
  switch (channel) {
    case storage::ReleaseChannel::Public: source.path_prefix = "releases/client/"; break;
    case storage::ReleaseChannel::Test: source.path_prefix = "releases/test/client/"; break;
    case storage::ReleaseChannel::Dev: source.path_prefix = "releases/dev/client/"; break;
  }
  if (overrides.signing_key) {
    source.signing_key = *overrides.signing_key;
  } else {
    // Test and Dev share the test key; they differ only in their path prefix.
    auto key = channel_public_key(!is_public);
    if (!key) return fail(std::move(key.error()));
    source.signing_key = *key;
  }
  return source;
}

namespace {
// Standard relative resolution drops whatever follows the last slash of the base path: "releases/"
// under "/a/" gives "/a/releases/", but under "/a" it gives "/releases/". That is why base_url
// must end in a slash. Text that does not parse as a relative reference gives an empty URL, not an
// error.
boost::urls::url resolve_below(const ReleaseSource& source, const std::string& relative) {
  boost::urls::url out;
  auto ref = boost::urls::parse_relative_ref(relative);
  if (ref) boost::urls::resolve(source.base_url, *ref, out);
  return out;
}
}  // namespace

boost::urls::url client_manifest_url(const ReleaseSource& source) {
  return resolve_below(source, source.path_prefix + std::string(kClientManifestName));
}

boost::urls::url release_file_url(const ReleaseSource& source, std::string_view sha256) {
  // Files are addressed by their hash, not by their path in the manifest: a Dev file is found at
  // "releases/dev/client/files/" plus the hash.
  return resolve_below(source, source.path_prefix + "files/" + std::string(sha256));
}

std::string manifest_json_error(std::string_view fault) { return fmt::format("Манифест: {}", fault); }

Result<nlohmann::json> parse_json_document(std::string_view bytes) {
  // The reader would skip a UTF-8 byte order mark, but a JSON document begins with its value (or
  // white space): a mark in front of a signed manifest or its envelope is a fault like any other byte.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    // Worded like the reader's own failures, position included, so callers can wrap either one in
    // the same way.
    return fail("syntax error while parsing value - byte order mark before the value at line 1 column 1");
  }
  return read_json(bytes);
}

Result<std::string> decode_envelope_field(const nlohmann::json& envelope, std::string_view name) {
  if (!envelope.is_object()) return fail(std::string(kIncompleteManifest));
  const auto it = envelope.find(name);
  // The type is checked before get_ref, which throws on a value that is not a string. A missing
  // member and one of the wrong type give the same message, while bad base64 below reports the
  // decoder's description.
  if (it == envelope.end() || !it->is_string()) return fail(std::string(kIncompleteManifest));
  auto decoded = base64_decode(it->get_ref<const std::string&>());
  if (!decoded) return fail(manifest_json_error(decoded.error()));
  return std::move(*decoded);
}

Result<nlohmann::json> verify_signed_envelope(std::string_view envelope_bytes, const PublicKey& key) {
  auto envelope = parse_json_document(envelope_bytes);
  if (!envelope) return fail(manifest_json_error(envelope.error()));
  auto manifest = decode_envelope_field(*envelope, "manifest");
  if (!manifest) return fail(std::move(manifest.error()));
  auto signature = decode_envelope_field(*envelope, "signature");
  if (!signature) return fail(std::move(signature.error()));
  // The check runs over the decoded bytes as they came. Parsing and writing the manifest out again
  // could change white space or member order and so break a valid signature. The inner parse comes
  // afterwards, so unsigned content never reaches the caller as a document.
  if (!ed25519_verify(key, *manifest, *signature)) return fail(std::string(kBadSignature));
  auto document = parse_json_document(*manifest);
  if (!document) return fail(manifest_json_error(document.error()));
  return std::move(*document);
}

}  // namespace qb::client_install
