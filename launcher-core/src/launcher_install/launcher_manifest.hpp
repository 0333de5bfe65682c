#pragma once
// The signed launcher manifest: which launcher executable a release channel offers (version, SHA-256,
// size and, optionally, the channel the build belongs to), checked into a record shaped like a release
// file entry so that the client download engine takes it as it is.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client_install/manifest.hpp"
#include "client_install/public_key.hpp"
#include "storage/data_root.hpp"
#include "util/result.hpp"

namespace qb::launcher_install {

// The launcher executable's file name, on every platform.
inline constexpr std::string_view kLauncherExeName = "QuillbrookLauncher.exe";
inline constexpr std::string_view kLauncherManifestKind = "quillbrook-launcher";
inline constexpr std::uint64_t kMinLauncherSize = 1024;
inline constexpr std::uint64_t kMaxLauncherSize = 67108864;

struct LauncherManifest {
  client_install::ClientFileEntry file;  // path "QuillbrookLauncher.exe", the sha256 text, the size
  std::uint64_t version = 0;
  std::optional<storage::ReleaseChannel> release_channel;
  bool operator==(const LauncherManifest&) const = default;
};

// "launcher-{platform}.json": the platform's manifest below a channel's release prefix.
std::string launcher_manifest_name();

// "public", "test", "dev", byte for byte; none for anything else.
std::optional<storage::ReleaseChannel> parse_release_channel(std::string_view text);

// The envelope checked with the key, then the manifest's fields in a fixed order; the first failure is
// the one text. Pure: no I/O.
Result<LauncherManifest> parse_launcher_manifest(std::string_view envelope_bytes, const client_install::PublicKey& key);

}  // namespace qb::launcher_install
