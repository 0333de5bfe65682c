#pragma once
// The client manifest: one release's number and files, checked against the fixed table of paths a
// release may contain and the ten files every release must carry.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "client_install/public_key.hpp"
#include "util/result.hpp"

namespace qb::client_install {

struct ClientFileEntry {
  std::string path;    // relative to the channel folder, "/"-separated
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
  bool operator==(const ClientFileEntry&) const = default;
};

struct ClientManifest {
  std::uint64_t version = 0;
  std::vector<ClientFileEntry> files;  // manifest order
};

inline constexpr std::size_t kMaxManifestFiles = 350;
inline constexpr std::uint64_t kMaxReleaseFileSize = 536870912;    // 512 MiB
inline constexpr std::uint64_t kMaxReleaseTotalSize = 1073741824;  // 1 GiB

// The eleven fixed paths of the release file table.
inline constexpr std::array<std::string_view, 11> kReleaseFixedPaths = {
    "client/quillbrook-game.exe",      "client/.quillbrook-overlay-build", "client/dxcompiler.dll",
    "client/vcruntime140.dll",         "client/vcruntime140_1.dll",        "support/quillbrook-prepare.exe",
    "support/tessark-prepare.exe",     "support/research-lock.json",       "support/exporters/manifest.json",
    "support/exporter-sources.zip",    "support/LICENSE"};

// RequiredReleaseFiles: every fixed path but "support/LICENSE", in this order.
inline constexpr std::array<std::string_view, 10> kRequiredReleaseFiles = {
    "client/quillbrook-game.exe",      "client/.quillbrook-overlay-build", "client/dxcompiler.dll",
    "client/vcruntime140.dll",         "client/vcruntime140_1.dll",        "support/quillbrook-prepare.exe",
    "support/tessark-prepare.exe",     "support/research-lock.json",       "support/exporters/manifest.json",
    "support/exporter-sources.zip"};

// The path itself when the release file table allows it (a fixed path, or a class file below
// support/exporters/); none otherwise, and for none.
std::optional<std::string_view> match_release_file_path(std::optional<std::string_view> path);

// A name whose extension (after the last "." of the last component, three characters, any case) is one
// of bat, cmd, com, cpl, dll, exe, ocx, ps1, scr, vbs.
bool has_program_extension(std::string_view path);

// Checks the envelope with the key, then the manifest's fields, paths, digests, sizes and totals.
Result<ClientManifest> parse_client_manifest(std::string_view envelope_bytes, const PublicKey& key);

// The checks after the signature, on a manifest document already verified.
Result<ClientManifest> check_client_manifest(const nlohmann::json& document);

struct IndexedFile {
  std::uint64_t size = 0;
  std::string_view sha256;  // borrowed from the items, form unchecked
};
// Lenient index of a JSON "files" array: items lacking a string "path", a non-negative integer "size" or
// a string "sha256" are skipped; a later item replaces an earlier one of the same path. The texts are
// borrowed from `items`, which must outlive the map.
std::unordered_map<std::string_view, IndexedFile> index_files_by_path(const nlohmann::json& items);

// A JSON number written as an integer (no fraction or exponent) that is not negative and fits 64 bits.
std::optional<std::uint64_t> json_unsigned_integer(const nlohmann::json& value);

}  // namespace qb::client_install
