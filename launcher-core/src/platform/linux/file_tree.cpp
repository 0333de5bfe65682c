// Linux backend of file_tree.hpp: statx, link(2), descriptor-relative recursive removal.
#include "platform/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/posix_kinds.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace {

using linux_backend::is_not_found;
using linux_backend::kind_of;

constexpr unsigned kStatxMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

// "link/" names the same entry as "link", but the kernel follows a link when a separator ends the
// path, even with AT_SYMLINK_NOFOLLOW or O_NOFOLLOW; without the trailing separators the link itself
// is examined (and removed as a link).
std::string without_trailing_separators(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The device of an open folder, the one its own entries lie on unless something is mounted there.
dev_t device_of(int dir_fd) {
  struct stat st {};
  return ::fstat(dir_fd, &st) == 0 ? st.st_dev : dev_t{0};
}

// A mounted volume inside the folder: a sub-folder on another device than the folder, or the root of
// any mount (a bind mount of the same device, a file mounted over a file), which the mount-root
// attribute tells. Only folders are judged by the device: an overlay file system may report a plain
// file with the device of the layer it comes from.
bool is_mount_point(const struct statx& sx, dev_t folder_device) {
  if (S_ISDIR(sx.stx_mode) && ::makedev(sx.stx_dev_major, sx.stx_dev_minor) != folder_device) return true;
  return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::int64_t nanos(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + static_cast<std::int64_t>(t.tv_nsec);
}

// Removes every entry of the open folder `dir_fd`, never following a link: each entry is examined with
// AT_SYMLINK_NOFOLLOW and each sub-folder is opened relative to its parent with O_NOFOLLOW, so a link
// swapped in between the check and the open fails instead of leading outside the tree. A mounted
// volume is another tree too: it is neither entered nor removed (its folder then stays, and says so).
void remove_contents(int dir_fd, std::string& first_error) {
  const dev_t device = device_of(dir_fd);
  const int list_fd = ::dup(dir_fd);
  if (list_fd < 0) {
    if (first_error.empty()) first_error = last_os_error_text();
    return;
  }
  DIR* dir = ::fdopendir(list_fd);
  if (dir == nullptr) {
    if (first_error.empty()) first_error = last_os_error_text();
    ::close(list_fd);
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0 && first_error.empty()) first_error = last_os_error_text();
  ::closedir(dir);

  for (const std::string& name : names) {
    struct statx sx {};
    if (::statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0) {
      if (!is_not_found(errno) && first_error.empty()) first_error = last_os_error_text();
      continue;
    }
    if (!S_ISLNK(sx.stx_mode) && is_mount_point(sx, device)) continue;
    if (S_ISDIR(sx.stx_mode)) {
      const int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (first_error.empty()) first_error = last_os_error_text();
        continue;
      }
      // Mounted between the look and the open: still not entered.
      if (device_of(sub) != device) {
        ::close(sub);
        continue;
      }
      remove_contents(sub, first_error);
      ::close(sub);
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && !is_not_found(errno) && first_error.empty()) {
        first_error = last_os_error_text();
      }
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && !is_not_found(errno) && first_error.empty()) {
      first_error = last_os_error_text();
    }
  }
}

}  // namespace

static FileAttributes attributes_of(const struct statx& sx);

Result<FileAttributes> file_attributes_no_follow(const fs::path& path) {
  struct statx sx {};
  const std::string text = without_trailing_separators(path);
  if (::statx(AT_FDCWD, text.c_str(), AT_SYMLINK_NOFOLLOW, kStatxMask, &sx) != 0) {
    if (is_not_found(errno)) return FileAttributes{};
    return fail(last_os_error_text());
  }
  return attributes_of(sx);
}

Result<std::vector<FolderEntry>> list_folder_no_follow(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const std::string error = last_os_error_text();
    ::close(fd);
    return fail(error);
  }
  std::vector<FolderEntry> out;
  std::string error;
  const dev_t device = device_of(fd);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) error = last_os_error_text();
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Relative to the open folder: no walk of the whole path per entry, and no link on the way.
    struct statx sx {};
    if (::statx(::dirfd(dir), entry->d_name, AT_SYMLINK_NOFOLLOW, kStatxMask, &sx) != 0) {
      error = last_os_error_text();
      break;
    }
    FolderEntry listed{std::string(name), attributes_of(sx)};
    // A volume mounted here is reported as Windows reports its mount point: as a link.
    if (listed.attributes.kind != EntryKind::Link && is_mount_point(sx, device)) listed.attributes.kind = EntryKind::Link;
    out.push_back(std::move(listed));
  }
  ::closedir(dir);
  if (!error.empty()) return fail(std::move(error));
  return out;
}

static FileAttributes attributes_of(const struct statx& sx) {
  FileAttributes out;
  out.kind = kind_of(sx.stx_mode);
  out.size = sx.stx_size;
  out.last_write = nanos(sx.stx_mtime);
  out.creation = (sx.stx_mask & STATX_BTIME) != 0 ? nanos(sx.stx_btime) : nanos(sx.stx_ctime);
  return out;
}

Result<void> remove_tree_no_follow(const fs::path& given) {
  const std::string path = without_trailing_separators(given);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (is_not_found(errno)) return {};
    return fail(last_os_error_text());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && !is_not_found(errno)) return fail(last_os_error_text());
    return {};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  std::string first_error;
  remove_contents(fd, first_error);
  ::close(fd);
  if (::rmdir(path.c_str()) != 0 && !is_not_found(errno) && first_error.empty()) first_error = last_os_error_text();
  if (!first_error.empty()) return fail(std::move(first_error));
  return {};
}

Result<void> create_hard_link(const fs::path& existing, const fs::path& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Result<ReadOnlyFile> ReadOnlyFile::open(const fs::path& path) {
  // Opened like every local read: no link, no wait, a regular file only.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("не обычный файл");
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return ReadOnlyFile(fd);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> ReadOnlyFile::read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE) return std::size_t{0};
    return fail(last_os_error_text());
  }
}

}  // namespace qb::platform
