#pragma once
// Everything the launcher takes from a release source: the download client, the fetch of a signed
// manifest and the engine that brings one release file into place through a resumable part file,
// with parallel 1 MiB ranges for large files, bounded reconnects and the size and SHA-256 check
// before the file may replace its target.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "client_install/manifest.hpp"
#include "client_install/release_source.hpp"
#include "events/event_sink.hpp"
#include "net/http_client.hpp"
#include "util/result.hpp"

namespace qb::client_install {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kManifestBodyLimit = 262144;
inline constexpr std::uint64_t kRangeSize = 1048576;
inline constexpr std::uint64_t kParallelMinimum = 8388608;
inline constexpr std::size_t kMaxRangesHeld = 4;
inline constexpr std::uint32_t kMaxReconnects = 3;

// The time limits of a download client; the defaults are the system's own values.
struct DownloadConfig {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds read_timeout{45000};
  // The waits before the first, second and third reconnect of one file.
  std::array<std::chrono::milliseconds, kMaxReconnects> reconnect_waits{
      std::chrono::milliseconds(2000), std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};
  // The name resolver for every connection; empty: ProjectDnsResolver.
  net::NameResolver resolver;
  // Extra trust anchors (PEM), beside the system store.
  std::vector<std::string> trust_anchors_pem;
};

// One client per install or update run, shared by all its requests (range tasks included).
struct DownloadClient {
  net::HttpClient http;
  std::array<std::chrono::milliseconds, kMaxReconnects> reconnect_waits;
};

// ProjectDnsResolver, no proxy, no redirects, the connect and read limits of the config, no limit on a
// whole request.
// Failure: "Соединение для загрузки клиента: {e}".
Result<DownloadClient> build_download_client(const DownloadConfig& config = {});

// The body of "{base}{prefix}{file name}", at most 262144 bytes. No time limit of its own.
boost::asio::awaitable<Result<std::string>> fetch_manifest(const DownloadClient& client, const ReleaseSource& source,
                                                           std::string_view file_name);

// *folder*/.quillbrook-part-{sha256}.bin
fs::path part_file_path(const fs::path& folder, std::string_view sha256);

struct RangePart {
  std::uint64_t start = 0;
  std::optional<std::string> bytes;  // none when anything about the range failed
};

// One range [start, end] (end inclusive) of a release file of `total` bytes, fetched into memory.
boost::asio::awaitable<RangePart> download_range_part(net::HttpClient client, boost::urls::url url, std::uint64_t start,
                                                      std::uint64_t end, std::uint64_t total);

// What the engine reports to, always from the engine's own task.
class DownloadReporter {
 public:
  virtual ~DownloadReporter() = default;
  virtual void progress(std::uint64_t file_bytes_held) = 0;
  virtual void reconnecting(std::uint64_t file_bytes_held) = 0;
};

// A line goes out when its kind differs from the last one sent or its 512 KiB step does.
struct ProgressThrottle {
  std::uint64_t last_step = 0;
  std::uint8_t last_kind = 2;  // 2: nothing sent yet
  bool admit(std::uint8_t kind, std::uint64_t step);
};

// "Загрузка клиента · {:.1} из {:.1} МиБ" and "Связь прервалась, переподключаюсь · {:.1} из {:.1} МиБ".
std::string download_progress_line(std::uint64_t done, std::uint64_t planned);
std::string reconnect_progress_line(std::uint64_t done, std::uint64_t planned);

// The client install's reporter: the run's bytes so far plus this file's, throttled, as
// MaintenanceProgress events.
class ClientDownloadReporter final : public DownloadReporter {
 public:
  ClientDownloadReporter(const std::uint64_t& completed, std::uint64_t planned, ProgressThrottle& throttle,
                         core::EventSink sink)
      : completed_(completed), planned_(planned), throttle_(throttle), sink_(std::move(sink)) {}
  void progress(std::uint64_t file_bytes_held) override;
  void reconnecting(std::uint64_t file_bytes_held) override;

 private:
  void report(std::uint8_t kind, std::uint64_t file_bytes_held);
  const std::uint64_t& completed_;
  std::uint64_t planned_;
  ProgressThrottle& throttle_;
  core::EventSink sink_;
};

// Folders into which files were renamed and whose entries have not yet been flushed to the disk. A
// caller that places many files collects them and flushes each folder once, before it relies on the
// files being there after a power cut (the install: before it records the release as installed);
// until then a lost name only means the file is fetched again.
class PendingFolderSyncs {
 public:
  void add(const fs::path& folder);
  // Flushes every collected folder once; the first failure, as label "Сохранение клиента".
  Result<void> flush();

 private:
  std::vector<fs::path> folders_;
};

// Brings one release file to `target`: nothing once it stands there with the entry's size and
// SHA-256, else the error text. The caller runs one file at a time. Without `pending` the target's
// folder is flushed right after the rename; with it, the folder is added there for the caller.
boost::asio::awaitable<Result<void>> download_release_file(const DownloadClient& client,
                                                           const boost::urls::url& base_url, std::string_view prefix,
                                                           const fs::path& target, const ClientFileEntry& entry,
                                                           DownloadReporter& reporter,
                                                           PendingFolderSyncs* pending = nullptr);

}  // namespace qb::client_install
