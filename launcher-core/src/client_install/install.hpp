#pragma once
// The client install: brings one channel folder to the newest signed client release of its channel,
// or checks that it still holds it, and leaves the game resources prepared. Ten stages, always in
// order; the first error text of any stage ends the run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "client_install/download.hpp"
#include "client_install/manifest.hpp"
#include "client_install/release_source.hpp"
#include "events/event_sink.hpp"
#include "storage/data_root.hpp"
#include "util/result.hpp"

namespace qb::client_install {

namespace fs = std::filesystem;

inline constexpr std::string_view kReleaseNumberName = "client-release-windows-x64";

enum class ClientInstallStage : std::uint8_t {
  ChooseReleaseSource,
  LoadInstalledRelease,
  FetchReleaseManifest,
  RefuseDowngrade,
  IsolateForeignFiles,
  PlanDownloads,
  DownloadFiles,
  CheckClientFolder,
  PrepareResources,
  SaveInstalledRelease,
};

// Time limits and peers of a run; the defaults are the system's own.
struct ClientInstallConfig {
  DownloadConfig download;
  // The manifest wait when the installed release cannot stand in (or a full check), and when it can.
  std::chrono::milliseconds long_manifest_timeout{40000};
  std::chrono::milliseconds short_manifest_timeout{5000};
  // In place of the channel's own base URL and built-in key (loopback servers of tests and tools).
  std::optional<boost::urls::url> base_url;
  std::optional<PublicKey> signing_key;
};

struct InstalledRelease {
  std::optional<std::uint64_t> number;
  std::optional<ClientManifest> saved_manifest;
};

// The release number file's reading rule: white space trimmed, one optional "+", decimal digits that
// fit 64 bits; anything else (also text that is not UTF-8) is none.
std::optional<std::uint64_t> parse_release_number(std::optional<std::string> text);

// At most 262145 bytes of the file; 262145 or more, a read error or no file give none.
std::optional<std::string> read_small_file(const fs::path& path);

std::optional<ClientManifest> load_saved_manifest(const std::optional<std::string>& bytes, const PublicKey& key);
std::optional<ClientManifest> keep_saved_manifest(std::optional<ClientManifest> saved,
                                                  std::optional<std::uint64_t> installed);

// The system's own run. (An overload rather than a defaulted config: g++ 12 cannot build a defaulted
// argument inside a co_await expression.)
boost::asio::awaitable<Result<void>> run_client_install(fs::path channel_folder, storage::ReleaseChannel channel,
                                                        bool full_check, core::EventSink sink);
// The same with other time limits or peers.
boost::asio::awaitable<Result<void>> run_client_install(fs::path channel_folder, storage::ReleaseChannel channel,
                                                        bool full_check, core::EventSink sink,
                                                        ClientInstallConfig config);

}  // namespace qb::client_install
