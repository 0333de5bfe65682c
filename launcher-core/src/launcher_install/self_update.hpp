#pragma once
// The launcher keeps its own executable current: it reads the signed launcher manifest of a release
// channel, decides whether the executable on disk must change, and if so downloads the new one into a
// staging file beside it, verifies it, puts it in place and records the version. The running process
// always goes on with its old code; the caller decides when the new version starts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "client_install/download.hpp"
#include "client_install/release_source.hpp"
#include "events/event_sink.hpp"
#include "launcher_install/install_folder_files.hpp"
#include "launcher_install/launcher_manifest.hpp"
#include "platform/launcher_files.hpp"
#include "qb/build_config.hpp"
#include "storage/data_root.hpp"
#include "util/result.hpp"

namespace qb::launcher_install {

namespace fs = std::filesystem;

// The build's own version and channel (build settings; public, at 1797891772, for the real build).
inline constexpr std::uint64_t kLauncherVersion = build::launcher_release;
inline constexpr storage::ReleaseChannel kLauncherChannel = build::launcher_channel == "dev"    ? storage::ReleaseChannel::Dev
                                                            : build::launcher_channel == "test" ? storage::ReleaseChannel::Test
                                                                                                : storage::ReleaseChannel::Public;

inline constexpr std::string_view kUpToDateText = "Лаунчер актуален. Целостность EXE подтверждена.";
inline constexpr std::string_view kReplacedText = "Файл лаунчера установлен. Закройте лаунчер и запустите снова.";

// The result of one self-update run.
namespace update {
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct Replaced {
  fs::path executable;  // now holds the manifest's file; the running process is still the old version
  bool operator==(const Replaced&) const = default;
};
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
}  // namespace update
using LauncherUpdateOutcome = std::variant<update::UpToDate, update::Replaced, update::Failed>;

// The version file of a channel in the install folder: ".launcher-release", ".launcher-release-test",
// ".launcher-release-dev".
std::string_view launcher_version_file_name(storage::ReleaseChannel channel);

// The whole content as a decimal u64 with one optional leading "+"; anything else (a line end, blanks,
// a sign, an overflow, text that is not UTF-8) and no content are none.
std::optional<std::uint64_t> parse_launcher_version(const std::optional<std::string>& content);

// A file name equal to "quillbrooklauncher.exe" in ASCII case-insensitive comparison.
bool is_launcher_exe_name(std::string_view name);
// The same for the launcher's own uninstaller copy, "uninstall-quillbrook.exe": an installed folder holds
// it, so a second installation into the folder must not count it as a foreign program.
bool is_uninstaller_exe_name(std::string_view name);

// Peers, limits and seams of a run; the defaults are the system's own.
struct SelfUpdateConfig {
  client_install::DownloadConfig download;
  std::chrono::milliseconds manifest_timeout{8000};
  // In place of the channel's built-in base URL and key (loopback release servers of tests and tools).
  client_install::ReleaseSourceOverrides source;
  // In place of the process's own executable path.
  std::optional<fs::path> running_executable;
  // Where hashing and the replacement's waits run; empty: a process-wide pool.
  boost::asio::any_io_executor blocking;
  const platform::ReplacementFileOps* file_ops = nullptr;  // none: the system's
  ReplacementTiming replacement;
};

// The progress of one launcher download: "Скачиваю обновление лаунчера · {}%" at every second per cent
// and always at 100, "Связь прервалась · продолжаю обновление с {}%" before each reconnect wait. Without
// a sink the texts are made and dropped.
class LauncherDownloadProgress final : public client_install::DownloadReporter {
 public:
  LauncherDownloadProgress(std::uint64_t size, std::optional<core::EventSink> sink) : size_(size), sink_(std::move(sink)) {}
  // The download engine's progress callback: report_launcher_download_progress.
  void progress(std::uint64_t completed) override;
  void reconnecting(std::uint64_t part_size) override;
  // Sends the throttled progress line for the bytes completed through the sink.
  void report_launcher_download_progress(std::uint64_t completed);
  // The throttled line for the bytes completed, or none; updates the last per cent.
  std::optional<std::string> format_launcher_download_progress(std::uint64_t completed);

 private:
  void send(std::string text) const;
  std::uint64_t percent_of(std::uint64_t bytes) const;
  std::uint64_t size_;
  std::optional<core::EventSink> sink_;
  std::uint64_t last_percent_ = 0;
};

// One run. `folder` is the install folder (the data root, or the chosen folder of an installation).
boost::asio::awaitable<LauncherUpdateOutcome> launcher_self_update(fs::path folder, bool for_install, bool auto_update,
                                                                   std::optional<core::EventSink> progress,
                                                                   SelfUpdateConfig config);

// The automatic update: auto_update on, progress through the sink.
boost::asio::awaitable<LauncherUpdateOutcome> run_launcher_update(fs::path folder, core::EventSink sink);
boost::asio::awaitable<LauncherUpdateOutcome> run_launcher_update(fs::path folder, core::EventSink sink,
                                                                  SelfUpdateConfig config);

// The success flag and text that a maintenance command answers with.
struct TaskResult {
  bool ok = false;
  std::string text;
  bool operator==(const TaskResult&) const = default;
};
// The update from the settings and inside an installation: no progress, auto_update off.
TaskResult launcher_check_result(const LauncherUpdateOutcome& outcome);
boost::asio::awaitable<TaskResult> check_launcher_install(fs::path folder, bool for_install);
boost::asio::awaitable<TaskResult> check_launcher_install(fs::path folder, bool for_install,
                                                                   SelfUpdateConfig config);

}  // namespace qb::launcher_install
