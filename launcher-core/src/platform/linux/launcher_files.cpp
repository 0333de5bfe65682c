// Linux backend of the self-update's file operations and the installation's system checks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/launcher_files.hpp"
#include "platform/platform.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace {

// Carries out the file steps of replacing one file by another, and decides whether a file is a
// native program. Each operation turns the system's error into a Result or a RenameFault, so
// callers need no errno. The object holds no state, and one shared instance is handed out by
// system_replacement_file_ops.
class SystemReplacementFileOps final : public ReplacementFileOps {
 public:
  std::expected<void, RenameError> rename_replacing(const fs::path& from, const fs::path& to) const override {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    const int code = errno;
    RenameFault fault = RenameFault::Other;
    // These codes become a fault the caller can tell apart: EACCES gives PermissionDenied, ETXTBSY
    // gives WouldBlock, and ENOENT stays Other.
    if (code == EACCES || code == EPERM) fault = RenameFault::PermissionDenied;
    if (code == EBUSY || code == ETXTBSY) fault = RenameFault::WouldBlock;
    return std::unexpected(RenameError{fault, os_error_text(code)});
  }

  // Follows links, so a link to a file counts and a dangling one does not. A failed lookup also
  // answers false.
  bool exists_as_file(const fs::path& path) const override {
    const auto kind = entry_kind_following(path);
    return kind && *kind != EntryKind::Missing && *kind != EntryKind::Folder;
  }

  // Unlike the tree removal, a path that is already gone is an error here.
  Result<void> remove_file(const fs::path& path) const override {
    if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
    return {};
  }
};

// "libz.so", "libz.so.1", "libz.so.1.2.13": the names the dynamic loader takes libraries by.
bool is_shared_library_name(std::string_view name) {
  if (name.ends_with(".so")) return name.size() > 3;
  // "libz.so.1.2.13" is split at 4, leaving the version "1.2.13"; "libz.so.bak" fails on its
  // letters.
  const auto at = name.rfind(".so.");
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view version = name.substr(at + 4);
  if (version.empty() || version.front() == '.' || version.back() == '.') return false;
  for (const char c : version) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Name and mode bits are tried first; only a file that passes neither is opened for its first
// bytes. A link gives false.
Result<bool> is_native_program_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return false;
  if (is_shared_library_name(path.filename().native()) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
    return true;
  }
  // Without following a link swapped in since, and without waiting on anything that is no file.
  Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return fail(last_os_error_text());
  // Checked again on the descriptor, because the path may name another entry since lstat.
  if (::fstat(f.fd, &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return false;
  char head[4] = {};
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(f.fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  const std::string_view start(head, got);
  // The literal is split because "\x7fE" would be read as one longer hex escape. Only the bytes
  // actually read are compared, so an empty file gives false.
  return start.starts_with("\x7f" "ELF") || start.starts_with("#!");
}

std::string_view launcher_platform_name() { return "linux-x64"; }

// An empty result means nothing is missing; this backend checks nothing.
std::optional<SystemPrerequisiteFault> missing_system_prerequisite() { return std::nullopt; }

const ReplacementFileOps& system_replacement_file_ops() {
  static const SystemReplacementFileOps ops;
  return ops;
}

}  // namespace qb::platform
