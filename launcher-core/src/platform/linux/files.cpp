// Linux backend: file attributes, identity and whole-file I/O.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/platform.hpp"
#include "platform/linux/posix_kinds.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace qb::platform {

namespace {

using linux_backend::is_not_found;
using linux_backend::kind_of;

// Closes the descriptor on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<EntryKind> entry_kind_no_follow(const fs::path& path) {
  // "link/" names the same entry as "link", but lstat follows a link when a separator ends the path;
  // without the trailing separators the link itself is examined.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  struct stat st {};
  if (::lstat(text.c_str(), &st) != 0) {
    if (is_not_found(errno)) return EntryKind::Missing;
    return fail(last_os_error_text());
  }
  return kind_of(st.st_mode);
}

Result<EntryKind> entry_kind_following(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (is_not_found(errno)) return EntryKind::Missing;
    return fail(last_os_error_text());
  }
  return kind_of(st.st_mode);
}

Result<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(last_os_error_text());
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<fs::path> canonical_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(last_os_error_text());
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

Result<std::string> read_file(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(last_os_error_text());
  std::string out;
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void> write_file(const fs::path& path, std::string_view bytes, WriteMode mode) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  flags |= mode == WriteMode::Append ? O_APPEND : O_TRUNC;
  Fd f{::open(path.c_str(), flags, 0644)};
  if (f.fd < 0) return fail(last_os_error_text());
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (mode == WriteMode::TruncateAndSync && ::fsync(f.fd) != 0) return fail(last_os_error_text());
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return fail(last_os_error_text());
  return {};
}

std::optional<std::string> path_to_utf8(const fs::path& path) {
  const std::string& s = path.native();
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::string path_display(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

}  // namespace qb::platform
