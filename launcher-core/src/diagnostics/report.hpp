#pragma once
// The local diagnostics report: a plain-text summary of the device and the launcher's recent
// records, written on the player's request for them to review and pass on by hand. It is never
// sent anywhere. Every file read for it is bounded, stripped of credential lines and redacted like
// the event log.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/redaction.hpp"
#include "util/result.hpp"

namespace qb::diagnostics {

namespace fs = std::filesystem;

inline constexpr std::size_t kReportMaxBytes = 3145728;
inline constexpr std::size_t kSectionTailBytes = 524288;
inline constexpr std::size_t kSectionMaxLines = 1200;
inline constexpr std::size_t kMaxRunFolders = 5;
inline constexpr std::size_t kDeviceTextMaxChars = 180;
inline constexpr std::string_view kReportFileName = "quillbrook-diagnostics.txt";

inline constexpr std::array<std::string_view, 25> kSignificantLogWords = {
    "error",   "warn",     "panic",  "crash",  "exception",       "failed",  "failure",
    "fatal",   "gpu",      "renderer", "vulkan", "opengl",        "dxgi",    "memory",
    "java",    "version",  "driver", "display adapter", "geforce", "radeon", "nvidia",
    "vram",    "mixin",    "mod loaded", "disconnect"};

// Writes a new report for the data root and returns its path, or the error text.
Result<fs::path> build_diagnostics_report(const fs::path& data_root);

// Appends one section (title, kept lines, line feed) or nothing when no line is kept. With
// `significant_only`, only lines holding a word of kSignificantLogWords are kept.
void append_report_log_section(std::string& report, std::string_view title, const fs::path& file,
                               const storage::IdentityValues& identity, bool significant_only);

// The real folders (not links) of a folder, each with its last-write time, in listing order.
std::vector<std::pair<fs::file_time_type, fs::path>> list_plain_subfolders(const fs::path& folder);

// The newest plain file of a folder, whatever its extension.
std::optional<fs::path> newest_plain_file(const fs::path& folder);

// A device text for the report: control characters dropped, cut to its first 180 characters.
std::string clean_device_text(std::string_view text);

}  // namespace qb::diagnostics
