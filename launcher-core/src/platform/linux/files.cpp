// Linux backend: file attributes, identity and whole-file I/O.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <expected>
#include <limits>

#include <fmt/format.h>

#include "platform/bounded_read.hpp"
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

namespace {

// Opened without following a final link and without waiting, and only when it is a regular file.
// A failure keeps the system's error number (0 for an entry that is not a regular file).
struct OpenFailure {
  int err = 0;
  std::string text;
};

std::expected<int, OpenFailure> open_regular(const fs::path& path, int flags, struct stat& st,
                                            FinalLink link = FinalLink::refuse) {
  if (link == FinalLink::refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(OpenFailure{err, os_error_text(err)});
  }
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(OpenFailure{err, os_error_text(err)});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(OpenFailure{0, "не обычный файл"});
  }
  return fd;
}

Result<std::size_t> read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(last_os_error_text());
  }
}

// Up to `limit` bytes from the current position.
Result<std::string> read_up_to(int fd, std::uint64_t limit, std::uint64_t size_hint) {
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size_hint, limit)));
  char buffer[65536];
  while (out.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit - out.size()));
    auto n = read_some(fd, buffer, want);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

}  // namespace

// Every local read goes through here: the cap is on the read itself, so a file that grows after a
// size check (or a FIFO, a device or a link put in its place) can never make the reader wait or take
// more than the cap.
std::expected<BoundedRead, FileReadError> read_file_bounded(const fs::path& path, std::size_t cap) {
  return read_file_bounded(path, cap, FinalLink::refuse);
}

std::expected<BoundedRead, FileReadError> read_file_bounded(const fs::path& path, std::size_t cap, FinalLink link) {
  struct stat st {};
  auto opened = open_regular(path, O_RDONLY, st, link);
  if (!opened) return std::unexpected(FileReadError{is_not_found(opened.error().err), std::move(opened.error().text)});
  Fd f{*opened};
  // One byte past the cap tells a file that is too long from one that is exactly as long.
  const std::uint64_t limit = cap == std::numeric_limits<std::size_t>::max() ? cap : std::uint64_t{cap} + 1;
  auto bytes = read_up_to(f.fd, limit, static_cast<std::uint64_t>(st.st_size));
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
  struct stat st {};
  auto opened = open_regular(path, O_RDONLY, st);
  if (!opened) return fail(std::move(opened.error().text));
  Fd f{*opened};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  if (start > 0 && ::lseek(f.fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(last_os_error_text());
  auto bytes = read_up_to(f.fd, max_bytes, size - start);
  if (!bytes) return fail(bytes.error());
  return FileTail{std::move(*bytes), start > 0};
}

std::FILE* open_regular_file_stream(const fs::path& path) {
  struct stat st {};
  auto opened = open_regular(path, O_RDONLY, st, FinalLink::follow);
  if (!opened) {
    errno = opened.error().err != 0 ? opened.error().err : EINVAL;
    return nullptr;
  }
  std::FILE* file = ::fdopen(*opened, "rb");
  if (file == nullptr) {
    const int err = errno;
    ::close(*opened);
    errno = err;
  }
  return file;
}

Result<void> write_file(const fs::path& path, std::string_view bytes, WriteMode mode) {
  int flags = O_WRONLY | O_CREAT;
  switch (mode) {
    case WriteMode::Append: flags |= O_APPEND; break;
    case WriteMode::CreateNewAndSync: flags |= O_EXCL; break;
    case WriteMode::Truncate:
    case WriteMode::TruncateAndSync: break;
  }
  struct stat st {};
  auto opened = open_regular(path, flags, st);
  if (!opened) return fail(std::move(opened.error().text));
  Fd f{*opened};
  // Truncated only once it is known to be a regular file of ours.
  const bool truncate = mode == WriteMode::Truncate || mode == WriteMode::TruncateAndSync;
  auto written = [&]() -> Result<void> {
    if (truncate && ::ftruncate(f.fd, 0) != 0) return fail(last_os_error_text());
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
    const bool sync = mode == WriteMode::TruncateAndSync || mode == WriteMode::CreateNewAndSync;
    if (sync && ::fsync(f.fd) != 0) return fail(last_os_error_text());
    const int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) return fail(last_os_error_text());
    return {};
  }();
  if (!written && mode == WriteMode::CreateNewAndSync) ::unlink(path.c_str());
  return written;
}

bool is_system_placed_link(const fs::path& link) {
  struct stat own {};
  if (::lstat(link.c_str(), &own) != 0 || !S_ISLNK(own.st_mode) || own.st_uid != 0) return false;
  fs::path holder = link.parent_path();
  if (holder.empty()) holder = ".";
  struct stat folder {};
  if (::lstat(holder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return false;
  return folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> path_to_utf8(const fs::path& path) {
  const std::string& s = path.native();
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::string path_display(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

}  // namespace qb::platform
