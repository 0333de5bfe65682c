// Linux backend of file_copy.hpp.
#include "platform/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/error.hpp"

namespace qb::platform {

namespace {

// Copies one regular file with its permission bits and its access and modification times, and
// returns the number of bytes copied. The contents move inside the kernel where that works,
// otherwise through a buffer. Descriptors are owned by a small guard, so early error returns close
// them.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies from the current offsets to the end of `in`; the byte count, or the OS error text.
Result<std::uint64_t> copy_contents(int in, int out) {
  std::uint64_t total = 0;
  bool use_range = true;
  for (;;) {
    if (use_range) {
      // Null offsets make the call advance both file positions, so after a switch to read and
      // write the copy continues where it stopped and total stays right.
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
      if (n > 0) {
        total += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return total;
      if (errno == EINTR) continue;
      // Not offered between these file systems (or for this kind of file): plain reads and writes.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
        use_range = false;
        continue;
      }
      return fail(last_os_error_text());
    }
    char buffer[65536];
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return total;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    // A write may take only part of the buffer; the rest is sent before the next read.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(last_os_error_text());
      }
      done += w;
    }
    total += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

Result<std::uint64_t> copy_file_with_attributes(const fs::path& from, const fs::path& to) {
  Fd in{::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (in.fd < 0) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return fail(last_os_error_text());
  // Checked before the target is opened, because opening truncates it.
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777)};
  if (out.fd < 0) return fail(last_os_error_text());
  auto copied = copy_contents(in.fd, out.fd);
  if (!copied) return copied;
  // The umask narrows the mode given to open, and an existing target keeps its old one.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return fail(last_os_error_text());
  // Set after the contents, since writing would change the modification time again.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.fd, times) != 0) return fail(last_os_error_text());
  const int fd = out.fd;
  // Taken from the guard so the descriptor is closed once, here, where an error can still be
  // reported.
  out.fd = -1;
  if (::close(fd) != 0) return fail(last_os_error_text());
  return copied;
}

}  // namespace qb::platform
