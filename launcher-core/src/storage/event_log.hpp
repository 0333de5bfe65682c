#pragma once
// The launcher event log: one redacted JSON line per reported failure or panic, in the public channel
// folder's reports/, rotated to one older generation above 1 MiB. Best effort: never fails its caller.
#include <filesystem>
#include <source_location>
#include <string_view>

namespace qb::storage {

inline constexpr std::string_view kEventLogRelativePath = "runtime/client/reports/launcher-events.log";
inline constexpr std::uintmax_t kEventLogRotateAbove = 1048576;

std::filesystem::path event_log_path(const std::filesystem::path& root);

void append_launcher_event(const std::filesystem::path& root, std::string_view message);

// "launcher panic at {file}:{line}: {payload}" appended to the log of the data root resolved now.
void report_panic(std::string_view file, unsigned line, std::string_view payload);

// Installs the process-wide panic hook: uncaught exceptions (std::terminate) and fatal signals are
// written to the event log, nothing is printed, then the process ends as it would have.
void install_panic_hook();

// A bug: records it through the panic hook and ends the process.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace qb::storage
