/*
 * Builds the release data that tests feed to the launcher: signed manifest envelopes, manifests, a
 * binary data file and channel folders on disk. ManifestBuilder holds paths with their contents
 * and derives digests, sizes and JSON from them on each call, so these agree with each other. Its
 * JSON text goes to make_envelope, which signs it with an Ed25519KeyPair and applies the mutators'
 * deviations. ChannelTree writes the same kind of contents below a root folder.
 */
#include "support/release_fixtures.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "client_install/recipe.hpp"
#include "storage/player_data.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/sha.hpp"
#include "util/utf8.hpp"

namespace qb::test {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Least significant byte first, whatever the host's order: 0x01020304 is written as 04 03 02 01.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
// Pads the part that began at `from`, not the whole buffer: 5 bytes get 3 zeros, while 8 bytes or
// none get nothing.
void pad8(std::string& out, std::size_t from) {
  while ((out.size() - from) % 8 != 0) out.push_back('\0');
}

}  // namespace

Ed25519KeyPair::Ed25519KeyPair() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("Ed25519 key generation failed");
  std::size_t len = 32;
  private_key_.resize(32);
  EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(private_key_.data()), &len);
  // OpenSSL reads the length as the buffer's size and writes back the number of bytes stored, so
  // it is set again before the second call.
  len = 32;
  EVP_PKEY_get_raw_public_key(key.get(), public_key_.data(), &len);
}

std::string Ed25519KeyPair::public_key_base64() const {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(public_key_.data()), public_key_.size()));
}

std::string Ed25519KeyPair::sign(std::string_view bytes) const {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(private_key_.data()), 32),
              &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes internally, so no digest is named here, and OpenSSL signs the message in one
  // call rather than in pieces. The result is 64 bytes, and the same key and message give the same
  // signature.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
  std::string signature(64, '\0');
  std::size_t len = signature.size();
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  signature.resize(len);
  return signature;
}

// Like the mutators after it, this only records a wish in the spec; make_envelope carries it out,
// so the order in which different mutators are listed does not matter.
EnvelopeMutator line_broken_base64() {
  return [](EnvelopeSpec& s) { s.line_broken_manifest = true; };
}
EnvelopeMutator trailing_line_feed() {
  return [](EnvelopeSpec& s) { s.trailing_line_feed = true; };
}
EnvelopeMutator missing_padding() {
  return [](EnvelopeSpec& s) { s.strip_manifest_padding = true; };
}
EnvelopeMutator signature_over_base64_text() {
  return [](EnvelopeSpec& s) { s.sign_base64_text = true; };
}
EnvelopeMutator short_signature() {
  return [](EnvelopeSpec& s) { s.short_signature = true; };
}
EnvelopeMutator signed_with(const Ed25519KeyPair& other) {
  // Keeps a pointer to the other key, which must therefore outlive the make_envelope call that
  // uses it.
  return [&other](EnvelopeSpec& s) { s.signer = &other; };
}
// Serves {"a": 1, "b": 2} where {"a":1,"b":2} was signed: the same JSON value in other bytes. It
// goes by characters, so a colon or comma inside a string gets a space too.
EnvelopeMutator respaced_json(std::string_view signed_manifest) {
  std::string spaced;
  for (const char c : signed_manifest) {
    spaced.push_back(c);
    if (c == ':' || c == ',') spaced.push_back(' ');
  }
  return [spaced](EnvelopeSpec& s) { s.served_manifest = spaced; };
}
EnvelopeMutator extra_members() {
  return [](EnvelopeSpec& s) { s.extra_members = true; };
}
EnvelopeMutator signature_first() {
  return [](EnvelopeSpec& s) { s.signature_first = true; };
}

std::string make_envelope(std::string_view manifest_bytes, const Ed25519KeyPair& key,
                          std::initializer_list<EnvelopeMutator> mutators) {
  EnvelopeSpec spec;
  spec.signer = &key;
  for (const auto& m : mutators) m(spec);

  // The served text can differ from the signed one: the signature below is made over
  // manifest_bytes, never over served_manifest.
  const std::string served = spec.served_manifest.value_or(std::string(manifest_bytes));
  std::string manifest_b64 = base64_encode(served);
  std::string signature = spec.sign_base64_text ? spec.signer->sign(base64_encode(manifest_bytes))
                                                : spec.signer->sign(manifest_bytes);
  if (spec.short_signature) signature.resize(63);
  // The padding goes first, while it is still at the very end; line breaks and the trailing line
  // feed are added after it.
  if (spec.strip_manifest_padding) {
    while (!manifest_b64.empty() && manifest_b64.back() == '=') manifest_b64.pop_back();
  }
  if (spec.line_broken_manifest) {
    std::string broken;
    // Breaks stand between pieces only: 100 characters become 76, a line feed and 24.
    for (std::size_t i = 0; i < manifest_b64.size(); i += 76) {
      if (i > 0) broken.push_back('\n');
      broken += manifest_b64.substr(i, 76);
    }
    manifest_b64 = broken;
  }
  if (spec.trailing_line_feed) manifest_b64.push_back('\n');

  // The envelope is put together as text because nlohmann::json sorts an object's members, which
  // would rule out choosing their order. dump still does the quoting and writes a line feed as \n.
  const std::string m = "\"manifest\":" + nlohmann::json(manifest_b64).dump();
  const std::string s = "\"signature\":" + nlohmann::json(base64_encode(signature)).dump();
  std::string out = "{";
  if (spec.extra_members) out += "\"comment\":\"built by a test\",\"format\":7,\"nested\":{\"a\":[1,2]},";
  out += spec.signature_first ? s + "," + m : m + "," + s;
  out += "}";
  return out;
}

// Repeats the 64 hex digits of the seed's digest and cuts at n, so n = 100 gives all 64 and then
// the first 36. Equal seeds give equal content, and a shorter result is a prefix of a longer one.
std::string sample_content(std::string_view seed, std::size_t n) {
  std::string out;
  out.reserve(n);
  const std::string base = sha256_hex(seed);
  while (out.size() < n) out += base;
  out.resize(n);
  return out;
}

ManifestBuilder::ManifestBuilder() {
  for (const std::string_view path : client_install::kRequiredReleaseFiles) {
    files_.emplace_back(std::string(path), "content of " + std::string(path) + "\n");
  }
}

ManifestBuilder& ManifestBuilder::version(std::uint64_t v) {
  version_ = v;
  return *this;
}

// A known path keeps its place in the list and only its content changes; a new one goes to the
// end. Manifest order thus follows insertion.
ManifestBuilder& ManifestBuilder::file(std::string path, std::string content) {
  for (auto& [p, c] : files_) {
    if (p == path) {
      c = std::move(content);
      return *this;
    }
  }
  files_.emplace_back(std::move(path), std::move(content));
  return *this;
}

ManifestBuilder& ManifestBuilder::remove(std::string_view path) {
  std::erase_if(files_, [&](const auto& f) { return f.first == path; });
  return *this;
}

// The reference points into files_, so a later call of file or remove can invalidate it.
const std::string& ManifestBuilder::content(std::string_view path) const {
  for (const auto& [p, c] : files_) {
    if (p == path) return c;
  }
  throw std::out_of_range("no such manifest file");
}

std::vector<client_install::ClientFileEntry> ManifestBuilder::entries() const {
  std::vector<client_install::ClientFileEntry> out;
  for (const auto& [p, c] : files_) out.push_back({p, sha256_hex(c), c.size()});
  return out;
}

// Members come out sorted by name and dump adds no white space, so an unchanged builder gives the
// same bytes each time, which is what envelope signs.
nlohmann::json ManifestBuilder::document() const {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& e : entries()) files.push_back({{"path", e.path}, {"sha256", e.sha256}, {"size", e.size}});
  return {{"format", 1}, {"minecraft", "26.3"}, {"platform", "windows-x64"}, {"version", version_}, {"files", files}};
}

std::string ManifestBuilder::json_text() const { return document().dump(); }

std::string ManifestBuilder::envelope(const Ed25519KeyPair& key) const { return make_envelope(json_text(), key); }

client_install::ClientManifest ManifestBuilder::manifest() const { return {version_, entries()}; }

// Writes a 40-byte header, the path, the resources, a table of 24 bytes per entry, the name pool
// and then the entries' data. The overrides for count and path_length change only the header
// fields; the rest still follows the real entries and path, so the two can be made to disagree.
std::string build_tessark_data(const TessarkDataSpec& spec) {
  std::string out = spec.magic;
  out.resize(8, '\0');
  put32(out, spec.version);
  const std::uint32_t count = spec.count.value_or(static_cast<std::uint32_t>(spec.entries.size()));
  put32(out, count);
  put64(out, spec.path_length.value_or(spec.path.size()));
  put64(out, spec.resources.size());
  std::string pool;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> names;
  for (const auto& e : spec.entries) {
    // Names are stored end to end without terminators; each table row gives a start within the
    // pool and a length.
    names.emplace_back(static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(e.name.size()));
    pool += e.name;
  }
  put64(out, pool.size());
  auto round8 = [](std::uint64_t n) { return (n + 7) / 8 * 8; };
  std::size_t from = out.size();
  out += spec.path;
  pad8(out, from);
  from = out.size();
  out += spec.resources;
  pad8(out, from);
  // Data begins behind the table and the padded pool. With no path or resources and entries "a" (5
  // bytes) and "bc" (3 bytes), that is 40 + 48 + 8 = 96; the second entry is at 101, or at 105
  // with a gap of 4.
  std::uint64_t offset = out.size() + 24ULL * spec.entries.size() + round8(pool.size());
  for (std::size_t i = 0; i < spec.entries.size(); ++i) {
    put32(out, names[i].first);
    put32(out, names[i].second);
    put64(out, offset);
    put64(out, spec.entries[i].data.size());
    offset += spec.entries[i].data.size();
    if (i == 0) offset += spec.gap_after_first;
  }
  from = out.size();
  out += pool;
  pad8(out, from);
  for (std::size_t i = 0; i < spec.entries.size(); ++i) {
    out += spec.entries[i].data;
    // Has to match the gap added to the offsets above, or later rows would point at the wrong
    // bytes.
    if (i == 0) out.append(spec.gap_after_first, '\0');
  }
  return out;
}

std::string integrity_record_json(const std::map<std::string, std::string>& files, bool upper_case_digests) {
  nlohmann::json list = nlohmann::json::array();
  // The map iterates in path order, so the record lists its files sorted by path.
  for (const auto& [path, content] : files) {
    std::string digest = sha256_hex(content);
    if (upper_case_digests) digest = upper(digest);
    list.push_back({{"path", path}, {"sha256", digest}, {"size", content.size()}});
  }
  return nlohmann::json{{"files", list}}.dump();
}

ChannelTree::ChannelTree(fs::path root) : root_(std::move(root)) {}

fs::path ChannelTree::folder(storage::ReleaseChannel channel) const { return storage::channel_folder(root_, channel); }

void ChannelTree::mark(storage::ReleaseChannel channel) const {
  if (!storage::write_player_data_marker(folder(channel))) throw std::runtime_error("marker not written");
}

void ChannelTree::write_client_files(storage::ReleaseChannel channel, const ManifestBuilder& manifest) const {
  for (const auto& [path, content] : manifest.files()) write_text(folder(channel) / path, content);
}

std::string ChannelTree::write_prepared(storage::ReleaseChannel channel, const std::map<std::string, std::string>& files,
                                        bool upper_case_digests) const {
  const fs::path prepared = this->prepared(channel);
  fs::create_directories(prepared);
  for (const auto& [path, content] : files) write_text(prepared / path, content);
  // Made from the same map as the files just written, so digests and sizes match what is on disk;
  // the caller gets the exact text of the record.
  const std::string record = integrity_record_json(files, upper_case_digests);
  write_text(prepared / ".quillbrook-integrity.json", record);
  return record;
}

void ChannelTree::write_recipe(storage::ReleaseChannel channel, std::string_view recipe) const {
  const fs::path f = folder(channel);
  // The second line is the channel folder's resolved path. fs::canonical throws for a path that
  // does not exist, so the folder must be there before this call.
  write_text(f / "prepared" / client_install::kRecipeFileName,
             std::string(recipe) + "\n" + fs::canonical(f).string());
}

}  // namespace qb::test
