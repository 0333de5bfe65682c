// Win32 backend: file kinds, identity and whole-file I/O. Every reparse point (symbolic link,
// junction, mount point) is a link; where a link is refused the file is opened with
// FILE_FLAG_OPEN_REPARSE_POINT, so the link itself is what gets examined and refused.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/bounded_read.hpp"
#include "platform/platform.hpp"
#include "platform/win32/files.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

using win32::Handle;

namespace win32 {

EntryKind kind_of_attributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::File;
}

std::expected<HANDLE, OpenFailure> open_regular(const fs::path& path, DWORD access, DWORD disposition,
                                                FinalLink link, DWORD extra_flags) {
  // The path's own attributes first: where the open flag is not honoured (Wine) the check of the
  // opened handle below would see the link's target.
  if (link == FinalLink::refuse) {
    const DWORD own = ::GetFileAttributesW(without_trailing_separators(path).c_str());
    if (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return std::unexpected(OpenFailure{0, "не обычный файл"});
    }
  }
  // Backup semantics let a folder open too, so that it is refused as not a regular file.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | extra_flags;
  if (link == FinalLink::refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Sharing as the POSIX backend has it: others may read, write, rename and delete meanwhile.
  HANDLE h = ::CreateFileW(wide(path), access | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    return std::unexpected(OpenFailure{code, error_text(code)});
  }
  Handle owned(h);
  // A pipe, console or device opened by name is refused before anything waits on it.
  if (::GetFileType(h) != FILE_TYPE_DISK) return std::unexpected(OpenFailure{0, "не обычный файл"});
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    const DWORD code = ::GetLastError();
    return std::unexpected(OpenFailure{code, error_text(code)});
  }
  if (kind_of_attributes(info.dwFileAttributes) != EntryKind::File) {
    return std::unexpected(OpenFailure{0, "не обычный файл"});
  }
  return owned.release();
}

Result<std::size_t> read_some(HANDLE h, char* into, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(h, into, want, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(error_text(code));
  }
  return static_cast<std::size_t>(got);
}

Result<void> write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(h, bytes.data(), want, &put, nullptr)) return fail(last_error_text());
    bytes.remove_prefix(put);
  }
  return {};
}

}  // namespace win32

namespace {

using win32::error_text;
using win32::is_not_found;
using win32::last_error_text;
using win32::wide;

// Up to `limit` bytes from the current position.
Result<std::string> read_up_to(HANDLE h, std::uint64_t limit, std::uint64_t size_hint) {
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size_hint, std::min<std::uint64_t>(limit, 1u << 26))));
  std::vector<char> buffer(65536);
  while (out.size() < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - out.size()));
    auto n = win32::read_some(h, buffer.data(), want);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buffer.data(), *n);
  }
  return out;
}

std::uint64_t size_of(HANDLE h) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(h, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

}  // namespace

Result<EntryKind> entry_kind_no_follow(const fs::path& path) {
  const std::wstring text = win32::without_trailing_separators(path);
  const DWORD attributes = ::GetFileAttributesW(text.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) return EntryKind::Missing;
    return fail(error_text(code));
  }
  return win32::kind_of_attributes(attributes);
}

Result<EntryKind> entry_kind_following(const fs::path& path) {
  Handle h(::CreateFileW(wide(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) return EntryKind::Missing;
    return fail(error_text(code));
  }
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return EntryKind::Other;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return fail(last_error_text());
  // Followed to its end, the entry itself is no longer a reparse point of the kind that links.
  return win32::kind_of_attributes(info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
}

Result<FileIdentity> file_identity(const fs::path& path) {
  Handle h(::CreateFileW(wide(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return fail(last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return fail(last_error_text());
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Result<fs::path> canonical_path(const fs::path& path) {
  Handle h(::CreateFileW(wide(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return fail(last_error_text());
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h.get(), out.data(), static_cast<DWORD>(out.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(last_error_text());
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n + 1);
  }
  // The final name comes in its extended-length form; the plain form names the same file.
  if (out.starts_with(L"\\\\?\\UNC\\")) {
    out = L"\\\\" + out.substr(8);
  } else if (out.starts_with(L"\\\\?\\") && out.size() >= 6 && out[5] == L':') {
    out = out.substr(4);
  }
  return fs::path(out);
}

std::expected<BoundedRead, FileReadError> read_file_bounded(const fs::path& path, std::size_t cap) {
  return read_file_bounded(path, cap, FinalLink::refuse);
}

std::expected<BoundedRead, FileReadError> read_file_bounded(const fs::path& path, std::size_t cap, FinalLink link) {
  auto opened = win32::open_regular(path, GENERIC_READ, OPEN_EXISTING, link);
  if (!opened) {
    return std::unexpected(FileReadError{is_not_found(opened.error().code), std::move(opened.error().text)});
  }
  Handle h(*opened);
  // One byte past the cap tells a file that is too long from one that is exactly as long.
  const std::uint64_t limit = cap == std::numeric_limits<std::size_t>::max() ? cap : std::uint64_t{cap} + 1;
  auto bytes = read_up_to(h.get(), limit, size_of(h.get()));
  if (!bytes) return std::unexpected(FileReadError{false, std::move(bytes.error())});
  BoundedRead out;
  out.too_large = bytes->size() > cap;
  if (out.too_large) bytes->resize(cap);
  out.bytes = std::move(*bytes);
  return out;
}

Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max()));
  auto read = read_file_bounded(path, cap);
  if (!read) return fail(std::move(read.error().text));
  if (read->too_large) return fail(fmt::format("файл больше {} байт", max_bytes));
  return std::move(read->bytes);
}

Result<FileTail> read_file_tail(const fs::path& path, std::uint64_t max_bytes) {
  auto opened = win32::open_regular(path, GENERIC_READ, OPEN_EXISTING, FinalLink::refuse);
  if (!opened) return fail(std::move(opened.error().text));
  Handle h(*opened);
  const std::uint64_t size = size_of(h.get());
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  if (start > 0) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(start);
    if (!::SetFilePointerEx(h.get(), to, nullptr, FILE_BEGIN)) return fail(last_error_text());
  }
  auto bytes = read_up_to(h.get(), max_bytes, size - start);
  if (!bytes) return fail(bytes.error());
  return FileTail{std::move(*bytes), start > 0};
}

std::FILE* open_regular_file_stream(const fs::path& path) {
  auto opened = win32::open_regular(path, GENERIC_READ, OPEN_EXISTING, FinalLink::follow, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!opened) {
    errno = is_not_found(opened.error().code) ? ENOENT : (opened.error().code == ERROR_ACCESS_DENIED ? EACCES : EINVAL);
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(*opened), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(*opened);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "rb");
  if (file == nullptr) {
    const int err = errno;
    ::_close(fd);
    errno = err;
  }
  return file;
}

Result<void> write_file(const fs::path& path, std::string_view bytes, WriteMode mode) {
  DWORD access = GENERIC_WRITE;
  DWORD disposition = OPEN_ALWAYS;
  switch (mode) {
    // Append-only access: every write lands at the end, also beside another writer.
    case WriteMode::Append: access = FILE_APPEND_DATA | SYNCHRONIZE; break;
    case WriteMode::CreateNewAndSync: disposition = CREATE_NEW; break;
    case WriteMode::Truncate:
    case WriteMode::TruncateAndSync: break;
  }
  auto opened = win32::open_regular(path, access, disposition, FinalLink::refuse);
  if (!opened) return fail(std::move(opened.error().text));
  Handle h(*opened);
  // Truncated only once it is known to be a regular file of ours.
  const bool truncate = mode == WriteMode::Truncate || mode == WriteMode::TruncateAndSync;
  auto written = [&]() -> Result<void> {
    if (truncate && !::SetEndOfFile(h.get())) return fail(last_error_text());
    if (auto put = win32::write_all(h.get(), bytes); !put) return put;
    const bool sync = mode == WriteMode::TruncateAndSync || mode == WriteMode::CreateNewAndSync;
    if (sync && !::FlushFileBuffers(h.get())) return fail(last_error_text());
    if (!::CloseHandle(h.release())) return fail(last_error_text());
    return {};
  }();
  if (!written && mode == WriteMode::CreateNewAndSync) {
    h.reset();
    ::DeleteFileW(wide(path));
  }
  return written;
}

namespace {

// The owner of a file or folder, the link itself when it is one.
bool owned_by_system(const fs::path& path) {
  Handle h(::CreateFileW(wide(path), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool system = ::IsWellKnownSid(owner, WinLocalSystemSid) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  if (!system) {
    // NT SERVICE\TrustedInstaller, the owner of the system's own files.
    PSID installer = nullptr;
    if (::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
      system = ::EqualSid(owner, installer);
      ::LocalFree(installer);
    }
  }
  ::LocalFree(descriptor);
  return system;
}

// Whether the calling user may add or remove entries of the folder.
bool user_may_change_folder(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(wide(folder), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return true;
  }
  bool may = true;
  HANDLE process_token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process_token)) {
    Handle owned_process_token(process_token);
    HANDLE token = nullptr;
    if (::DuplicateToken(process_token, SecurityImpersonation, &token)) {
      Handle owned_token(token);
      GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
      PRIVILEGE_SET privileges{};
      DWORD privileges_size = sizeof privileges;
      DWORD granted = 0;
      BOOL status = FALSE;
      const DWORD wanted = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;
      if (::AccessCheck(descriptor, token, MAXIMUM_ALLOWED, &mapping, &privileges, &privileges_size, &granted,
                        &status) && status) {
        may = (granted & wanted) != 0;
      }
    }
  }
  ::LocalFree(descriptor);
  return may;
}

}  // namespace

bool is_system_placed_link(const fs::path& link) {
  const std::wstring text = win32::without_trailing_separators(link);
  const DWORD attributes = ::GetFileAttributesW(text.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  fs::path holder = fs::path(text).parent_path();
  if (holder.empty()) holder = ".";
  return owned_by_system(fs::path(text)) && owned_by_system(holder) && !user_may_change_folder(holder);
}

std::optional<std::string> path_to_utf8(const fs::path& path) { return win32::narrow_exact(path.native()); }

std::string path_display(const fs::path& path) { return win32::narrow(path.native()); }

fs::path path_from_utf8(std::string_view text) { return fs::path(win32::widen(text)); }

std::string path_argument(const fs::path& path) { return win32::narrow(path.native()); }

}  // namespace qb::platform
