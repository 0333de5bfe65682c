// Win32 backend of file_copy.hpp: CopyFileExW, with a link at either end refused up front.
#include "platform/file_copy.hpp"

#include <windows.h>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace {

DWORD CALLBACK count_bytes(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                           HANDLE, HANDLE, void* data) {
  *static_cast<std::uint64_t*>(data) = static_cast<std::uint64_t>(transferred.QuadPart);
  return PROGRESS_CONTINUE;
}

bool is_link_or_folder(const fs::path& path, bool& exists) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  exists = attributes != INVALID_FILE_ATTRIBUTES;
  return exists && (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

}  // namespace

Result<std::uint64_t> copy_file_with_attributes(const fs::path& from, const fs::path& to) {
  bool exists = false;
  if (is_link_or_folder(from, exists)) return fail(win32::error_text(ERROR_INVALID_PARAMETER));
  if (!exists) return fail(win32::last_error_text());
  if (is_link_or_folder(to, exists)) return fail(win32::error_text(ERROR_INVALID_PARAMETER));
  // A link that appears at the source meanwhile is copied as a link, never followed.
  std::uint64_t copied = 0;
  if (!::CopyFileExW(from.c_str(), to.c_str(), count_bytes, &copied, nullptr, COPY_FILE_COPY_SYMLINK)) {
    return fail(win32::last_error_text());
  }
  // Without progress calls the copy's own size is the count.
  if (copied == 0) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &data)) {
      copied = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
  }
  return copied;
}

}  // namespace qb::platform
