#pragma once
// Whole-file reads and writes with the system's error texts (" (os error N)").
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qb {

Result<std::string> read_file(const std::filesystem::path& path);

// Writes in place: creates or truncates the file.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder with all missing ancestors; an existing folder is success.
Result<void> create_folder_all(const std::filesystem::path& path);

// Renames over an existing target.
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A temporary name beside the target that no other writer shares: the target's name, the process id
// and 8 random bytes in hex, e.g. ".data-location.json.1234-0123456789abcdef.tmp".
std::filesystem::path unique_temp_path(const std::filesystem::path& target);

// Writes the bytes under the temporary name, flushes them to disk, then renames over the target, so a
// reader sees the old or the new content and never a part. A failed write or rename leaves the
// temporary file in place; the target is untouched.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const std::filesystem::path& temp);

}  // namespace qb
