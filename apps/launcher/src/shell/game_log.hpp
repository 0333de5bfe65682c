#pragma once
// The game client's run logs as the console window shows and copies them.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qb::shell {

inline constexpr std::uint64_t kLogTailBytes = 32768;
inline constexpr std::size_t kLogTailLines = 120;
// A copy of the whole log keeps only its end beyond this size, so a huge log cannot exhaust memory.
inline constexpr std::uint64_t kLogCopyCap = 8u * 1024u * 1024u;
inline constexpr std::string_view kRunsFolder = "runtime/client/logs/runs";

struct RunLog {
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
};

// The game-client.log of one entry of the runs folder, when it can be read.
std::optional<RunLog> run_log_entry(const std::filesystem::path& entry);

// The newest run log below the data root's public channel folder; among equal times the one listed
// last wins.
std::optional<RunLog> find_latest_run_log(const std::filesystem::path& data_root);
std::optional<std::filesystem::path> find_latest_run_log();

// The last 120 lines of the last 32768 bytes, lossy UTF-8, line ends removed; none when the file
// cannot be read.
std::optional<std::string> read_log_tail(const std::filesystem::path& path);

// The lines of a tail as the console shows them.
std::string tail_lines(std::string_view bytes, std::size_t max_lines);

// Size and last-write time of the log, to tell an unchanged file without reading it.
struct LogStats {
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified;
  bool operator==(const LogStats&) const = default;
};
std::optional<LogStats> read_log_stats(const std::filesystem::path& path);

// The whole log for the clipboard, or only its last kLogCopyCap bytes with a first line saying so;
// an error text when it cannot be read.
struct LogCopy {
  bool ok = false;
  std::string text;  // the log text, or the error text
  bool cut = false;  // only the log's end was copied
};
LogCopy read_log_for_clipboard(const std::filesystem::path& path, std::uint64_t cap = kLogCopyCap);

}  // namespace qb::shell
