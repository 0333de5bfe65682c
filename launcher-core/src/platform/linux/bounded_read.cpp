// Linux backend: small-file reads capped on the read itself.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/bounded_read.hpp"
#include "platform/linux/posix_kinds.hpp"
#include "util/error.hpp"

namespace qb::platform {

std::expected<BoundedRead, FileReadError> read_file_bounded(const std::filesystem::path& path, std::size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(FileReadError{linux_backend::is_not_found(err), os_error_text(err)});
  }
  BoundedRead out;
  // One byte past the cap tells a file that is too large from one that is exactly at it.
  out.bytes.resize(cap + 1);
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    const ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(FileReadError{false, os_error_text(err)});
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.too_large = got > cap;
  out.bytes.resize(out.too_large ? cap : got);
  return out;
}

}  // namespace qb::platform
