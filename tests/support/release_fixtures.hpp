#pragma once
// Fixtures for the client release: a signing key pair made in the test, signed envelopes with the
// faults a release server or an attacker could produce, a manifest builder, a channel tree of one data
// root with its three channel folders, and the game client's packed resource cache.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_install/manifest.hpp"
#include "storage/data_root.hpp"

namespace qb::test {

namespace fs = std::filesystem;

// A fresh Ed25519 key pair.
class Ed25519KeyPair {
 public:
  Ed25519KeyPair();
  const client_install::PublicKey& public_key() const { return public_key_; }
  std::string public_key_base64() const;
  // The 64-byte signature over exactly the bytes.
  std::string sign(std::string_view bytes) const;

 private:
  std::string private_key_;  // 32 raw bytes
  client_install::PublicKey public_key_{};
};

// What make_envelope builds; each mutator changes one thing about it.
struct EnvelopeSpec {
  const Ed25519KeyPair* signer = nullptr;  // the key that signs (default: the given one)
  bool line_broken_manifest = false;       // manifest base64 broken into 76-character lines
  bool trailing_line_feed = false;         // a line feed after the manifest base64
  bool strip_manifest_padding = false;     // manifest base64 without its "=" padding
  bool sign_base64_text = false;           // the signature covers the base64 text, not the bytes
  bool short_signature = false;            // 63 bytes of signature
  std::optional<std::string> served_manifest;  // bytes put in the envelope in place of the signed ones
  bool extra_members = false;              // unknown members beside the two
  bool signature_first = false;            // "signature" written before "manifest"
};
using EnvelopeMutator = std::function<void(EnvelopeSpec&)>;

EnvelopeMutator line_broken_base64();
EnvelopeMutator trailing_line_feed();
EnvelopeMutator missing_padding();
EnvelopeMutator signature_over_base64_text();
EnvelopeMutator short_signature();
EnvelopeMutator signed_with(const Ed25519KeyPair& other);
// The signed manifest re-spaced after signing (a blank after every ":" and ",").
EnvelopeMutator respaced_json(std::string_view signed_manifest);
EnvelopeMutator extra_members();
EnvelopeMutator signature_first();

std::string make_envelope(std::string_view manifest_bytes, const Ed25519KeyPair& key,
                          std::initializer_list<EnvelopeMutator> mutators = {});

// Text of `n` bytes: every byte is derived from the seed, so different seeds give different digests.
std::string sample_content(std::string_view seed, std::size_t n);

// A valid manifest of the ten required files with small contents, to be changed by the test.
class ManifestBuilder {
 public:
  ManifestBuilder();
  ManifestBuilder& version(std::uint64_t v);
  ManifestBuilder& file(std::string path, std::string content);  // adds or replaces
  ManifestBuilder& remove(std::string_view path);

  const std::vector<std::pair<std::string, std::string>>& files() const { return files_; }
  const std::string& content(std::string_view path) const;
  std::vector<client_install::ClientFileEntry> entries() const;
  nlohmann::json document() const;  // a JSON value the test may still change
  std::string json_text() const;
  std::string envelope(const Ed25519KeyPair& key) const;
  client_install::ClientManifest manifest() const;

 private:
  std::uint64_t version_ = 1;
  std::vector<std::pair<std::string, std::string>> files_;  // manifest order
};

// One entry of the game client's packed cache.
struct TessarkDataEntry {
  std::string name;
  std::string data;
};

// The layout of tessark-data.bin, with the knobs the faults need.
struct TessarkDataSpec {
  std::string magic = std::string("TKDATA\0\0", 8);
  std::uint32_t version = 2;
  std::optional<std::uint32_t> count;          // default: the number of entries
  std::string path;                            // the canonical prepared folder
  std::optional<std::uint64_t> path_length;    // default: path.size()
  std::string resources;                       // tessark-resources.json bytes
  std::vector<TessarkDataEntry> entries;       // written in this order
  std::uint64_t gap_after_first = 0;           // bytes of gap after the first entry's data
};
std::string build_tessark_data(const TessarkDataSpec& spec);

// The three channel folders of one data root.
class ChannelTree {
 public:
  explicit ChannelTree(fs::path root);
  const fs::path& root() const { return root_; }
  fs::path folder(storage::ReleaseChannel channel) const;
  fs::path prepared(storage::ReleaseChannel channel) const { return folder(channel) / "prepared/26.3"; }

  void mark(storage::ReleaseChannel channel) const;
  // Writes every manifest file at its path below the channel folder.
  void write_client_files(storage::ReleaseChannel channel, const ManifestBuilder& manifest) const;
  // Writes the files into prepared/26.3 and an integrity record naming them; returns the record bytes.
  std::string write_prepared(storage::ReleaseChannel channel, const std::map<std::string, std::string>& files,
                             bool upper_case_digests = false) const;
  // The recipe file for the recipe and this folder's canonical path.
  void write_recipe(storage::ReleaseChannel channel, std::string_view recipe) const;

 private:
  fs::path root_;
};

// {"files":[{"path":..,"sha256":..,"size":..}...]} for the given contents.
std::string integrity_record_json(const std::map<std::string, std::string>& files, bool upper_case_digests = false);

}  // namespace qb::test
