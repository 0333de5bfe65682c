#pragma once
// The system's file copy as the data-folder change and the legacy migration use it: contents and
// attributes, and the number of bytes actually copied, so that a file that changed size while it was
// copied can be told apart from a faithful copy.
#include <cstdint>
#include <filesystem>

#include "util/result.hpp"

namespace qb::platform {

namespace fs = std::filesystem;

// Copies the file's bytes to `to` (created, or truncated and replaced) with its permission bits and
// last-write time, and returns the count of bytes copied. Neither path is followed when it is a link:
// a link at either end fails. Windows: CopyFileExW with COPY_FILE_COPY_SYMLINK refused up front;
// Linux: O_NOFOLLOW opens, copy_file_range with a read/write fall-back, fchmod and futimens.
Result<std::uint64_t> copy_file_with_attributes(const fs::path& from, const fs::path& to);

}  // namespace qb::platform
