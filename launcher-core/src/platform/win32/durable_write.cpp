// Win32 backend: folder flushes. Windows has no call that starts write-back of a range (its lazy
// writer already streams dirty data), so start_write_back does nothing.
#include <windows.h>

#include "platform/durable_write.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

void start_write_back(const OutputFile&, std::uint64_t, std::uint64_t) {}

Result<void> sync_folder(const std::filesystem::path& folder) {
  const std::filesystem::path target = folder.empty() ? std::filesystem::path(L".") : folder;
  win32::Handle h(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return fail(win32::last_error_text());
  // Backup semantics open a file as well: only a folder is flushed here.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return fail(win32::last_error_text());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(win32::error_text(ERROR_DIRECTORY));
  if (!::FlushFileBuffers(h.get())) return fail(win32::last_error_text());
  return {};
}

}  // namespace qb::platform
