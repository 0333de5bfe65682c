// Win32 backend of file_tree.hpp: attributes from the directory entries, CreateHardLinkW, and the
// recursive removal that removes a reparse point as itself and never enters it.
#include "platform/file_tree.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/files.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace {

using win32::error_text;
using win32::Handle;
using win32::is_not_found;
using win32::last_error_text;
using win32::wide;

FileAttributes attributes_of(DWORD attributes, const FILETIME& creation, const FILETIME& write, DWORD size_high,
                             DWORD size_low) {
  FileAttributes out;
  out.kind = win32::kind_of_attributes(attributes);
  out.size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  out.last_write = win32::filetime_nanos(write);
  out.creation = win32::filetime_nanos(creation);
  return out;
}

// Deletes one entry that is not a folder to enter: a file, or a link of either kind (a folder link is
// removed as a folder entry, which removes the link and leaves its target). A read-only file is made
// writable first, as unlinking a file on Linux ignores its mode.
DWORD remove_entry(const std::wstring& path, DWORD attributes) {
  const bool folder_entry = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  auto remove = [&] { return folder_entry ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()); };
  if (remove()) return ERROR_SUCCESS;
  DWORD code = ::GetLastError();
  if (code == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    if (remove()) return ERROR_SUCCESS;
    code = ::GetLastError();
  }
  return is_not_found(code) ? ERROR_SUCCESS : code;
}

void note(std::string& first_error, DWORD code) {
  if (code != ERROR_SUCCESS && first_error.empty()) first_error = error_text(code);
}

// Removes the folder's contents and then the folder. The folder is held open without delete sharing
// while its entries go, so nobody can rename it away and put a link in its place meanwhile.
void remove_folder(const std::wstring& path, DWORD attributes, std::string& first_error) {
  {
    Handle pin(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!pin) {
      note(first_error, ::GetLastError());
      return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(pin.get(), &info)) {
      note(first_error, ::GetLastError());
      return;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // It became a link after it was examined: remove the link, enter nothing.
      pin.reset();
      note(first_error, remove_entry(path, info.dwFileAttributes));
      return;
    }
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) note(first_error, code);
    } else {
      std::vector<std::pair<std::wstring, DWORD>> entries;
      do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") entries.emplace_back(name, entry.dwFileAttributes);
      } while (::FindNextFileW(find, &entry));
      const DWORD code = ::GetLastError();
      ::FindClose(find);
      if (code != ERROR_NO_MORE_FILES) note(first_error, code);
      for (const auto& [name, entry_attributes] : entries) {
        const std::wstring child = path + L"\\" + name;
        if ((entry_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (entry_attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
          remove_folder(child, entry_attributes, first_error);
        } else {
          note(first_error, remove_entry(child, entry_attributes));
        }
      }
    }
  }
  note(first_error, remove_entry(path, attributes));
}

}  // namespace

Result<FileAttributes> file_attributes_no_follow(const fs::path& path) {
  const std::wstring text = win32::without_trailing_separators(path);
  const DWORD own = ::GetFileAttributesW(text.c_str());
  if (own == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) return FileAttributes{};
    return fail(error_text(code));
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(text.c_str(), GetFileExInfoStandard, &data)) {
    // A link whose target is gone still has its own entry.
    if ((own & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return fail(last_error_text());
    data = WIN32_FILE_ATTRIBUTE_DATA{};
  }
  // The kind is the entry's own, also where the times come from a followed link (Wine).
  return attributes_of(own, data.ftCreationTime, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
}

Result<std::vector<FolderEntry>> list_folder_no_follow(const fs::path& folder) {
  // The listing itself fails for a missing folder or a file, as opening the folder does on Linux.
  const DWORD folder_attributes = ::GetFileAttributesW(wide(folder));
  if (folder_attributes == INVALID_FILE_ATTRIBUTES) return fail(last_error_text());
  if ((folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(error_text(ERROR_DIRECTORY));
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> out;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return out;
    return fail(error_text(code));
  }
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    out.push_back({win32::narrow(name), attributes_of(entry.dwFileAttributes, entry.ftCreationTime,
                                                      entry.ftLastWriteTime, entry.nFileSizeHigh, entry.nFileSizeLow)});
  } while (::FindNextFileW(find, &entry));
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return fail(error_text(code));
  return out;
}

Result<void> remove_tree_no_follow(const fs::path& given) {
  const std::wstring path = win32::without_trailing_separators(given);
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) return {};
    return fail(error_text(code));
  }
  std::string first_error;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    remove_folder(path, attributes, first_error);
  } else {
    note(first_error, remove_entry(path, attributes));
  }
  if (!first_error.empty()) return fail(std::move(first_error));
  return {};
}

Result<void> create_hard_link(const fs::path& existing, const fs::path& link) {
  if (!::CreateHardLinkW(wide(link), wide(existing), nullptr)) return fail(last_error_text());
  return {};
}

Result<ReadOnlyFile> ReadOnlyFile::open(const fs::path& path) {
  // Opened like every local read: no link, no wait, a regular file only; others may still read,
  // write, rename and delete it.
  auto opened = win32::open_regular(path, GENERIC_READ, OPEN_EXISTING, FinalLink::refuse, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!opened) return fail(std::move(opened.error().text));
  return ReadOnlyFile(win32::handle_to_int(*opened));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) ::CloseHandle(win32::int_to_handle(fd_));
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ != -1) ::CloseHandle(win32::int_to_handle(fd_));
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(win32::int_to_handle(fd_), &size)) return fail(last_error_text());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> ReadOnlyFile::read(void* buffer, std::size_t size) {
  return win32::read_some(win32::int_to_handle(fd_), static_cast<char*>(buffer), size);
}

}  // namespace qb::platform
