#pragma once
// Whole-file reads and writes with the system's error texts (" (os error N)").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qb {

// A regular file read whole, at most `max_bytes` (platform::read_file: no link, FIFO, socket or device).
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = 64ull * 1024 * 1024);

// Writes in place: creates or truncates the file.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder with all missing ancestors; an existing folder is success.
Result<void> create_folder_all(const std::filesystem::path& path);

// Renames over an existing target.
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A temporary name beside the target that no other writer shares: the target's name, the process id
// and 8 random bytes in hex, e.g. ".data-location.json.1234-0123456789abcdef.tmp".
std::filesystem::path unique_temp_path(const std::filesystem::path& target);

// The one way a file is replaced: the bytes go into a new temporary file beside the target (made
// with unique_temp_path, never opened through a link nor shared with another writer), are flushed to
// disk, then the file is renamed over the target and the folder flushed, so a reader (or a restart
// after a crash) sees the old or the new content and never a part. On every failure the temporary
// file is removed and the target is untouched.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same under a temporary name the caller fixes (a file of its own, e.g. one named by the process
// id): whatever stands at that name is removed first, never followed, and the file made new.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const std::filesystem::path& temp);

// Lower-case hex of a whole file's SHA-256, read in 1 MiB blocks; none when it can't be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace qb
