#pragma once
// File helpers shared by the Win32 backend's sources.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/bounded_read.hpp"
#include "platform/platform.hpp"
#include "util/result.hpp"

namespace qb::platform::win32 {

EntryKind kind_of_attributes(DWORD attributes);

// A failed open keeps the system's code (0 for an entry that is not a regular file).
struct OpenFailure {
  DWORD code = 0;
  std::string text;
};

// Opens a regular file on a disk: never a pipe, console, device or folder; a final link is refused
// (FILE_FLAG_OPEN_REPARSE_POINT, then the handle's attributes) unless `link` follows it.
std::expected<HANDLE, OpenFailure> open_regular(const std::filesystem::path& path, DWORD access, DWORD disposition,
                                                FinalLink link, DWORD extra_flags = 0);

// One ReadFile; 0 at the end (a broken pipe counts as the end).
Result<std::size_t> read_some(HANDLE h, char* into, std::size_t size);

// WriteFile until everything is written.
Result<void> write_all(HANDLE h, std::string_view bytes);

}  // namespace qb::platform::win32
