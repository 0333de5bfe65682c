// Linux backend of the uninstallation's two processes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/platform.hpp"
#include "platform/uninstall_process.hpp"
#include "util/error.hpp"

extern char** environ;

namespace qb::platform {

namespace {

// The descriptor number on which the copy finds the handle of the process that started it.
constexpr int kStarterHandle = 3;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

fs::path runtime_folder() {
  if (auto runtime = environment_variable("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) {
    struct stat st {};
    if (::stat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fs::path(*runtime);
  }
  return temp_folder();
}

Result<void> copy_all(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) return {};
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(last_os_error_text());
      done += w;
    }
  }
}

// The process id a pidfd refers to, from its fdinfo; -1 once that process has ended.
std::optional<long> pidfd_process(int fd) {
  char link[64] = {};
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(fd_path.c_str(), link, sizeof link - 1);
  if (n <= 0 || std::string_view(link, static_cast<std::size_t>(n)) != "anon_inode:[pidfd]") return std::nullopt;
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(info, line)) {
    if (line.starts_with("Pid:")) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path> copy_running_executable(std::string_view name) {
  const fs::path target = runtime_folder() / std::string(name);
  Fd source{::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)};
  if (source.fd < 0) return fail(last_os_error_text());
  // An earlier copy (or anything else) under the name goes first; unlink removes a link itself, and the
  // new file is created only where nothing stands.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
  Fd copy{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700)};
  if (copy.fd < 0) return fail(last_os_error_text());
  auto copied = copy_all(source.fd, copy.fd);
  if (copied && ::fchmod(copy.fd, 0700) != 0) copied = fail(last_os_error_text());
  const int fd = copy.fd;
  copy.fd = -1;
  if (::close(fd) != 0 && copied) copied = fail(last_os_error_text());
  if (!copied) {
    ::unlink(target.c_str());
    return fail(std::move(copied.error()));
  }
  return target;
}

Result<void> start_detached_watching_this_process(const fs::path& program, const std::vector<std::string>& arguments) {
  Fd self{static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0))};
  if (self.fd < 0) return fail(last_os_error_text());
  if (self.fd == kStarterHandle) {
    // dup2 onto itself would keep close-on-exec set: move it elsewhere first.
    Fd moved{::fcntl(self.fd, F_DUPFD_CLOEXEC, kStarterHandle + 1)};
    if (moved.fd < 0) return fail(last_os_error_text());
    std::swap(self.fd, moved.fd);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, self.fd, kStarterHandle);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> argv_text;
  argv_text.push_back(program.native());
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int code = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (code != 0) return fail(os_error_text(code));
  return {};
}

bool wait_for_starting_process(std::uint32_t process_id) {
  const auto refers_to = pidfd_process(kStarterHandle);
  // -1: the starter has already ended (the kernel no longer shows its id).
  if (!refers_to || (*refers_to != static_cast<long>(process_id) && *refers_to != -1)) return false;
  pollfd watch{kStarterHandle, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&watch, 1, -1);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return false;
  }
  ::close(kStarterHandle);
  return true;
}

void remove_own_executable() {
  if (auto own = executable_path()) ::unlink(own->c_str());
}

}  // namespace qb::platform
