// Linux backend: environment, well-known folders and system information.
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "platform/platform.hpp"
#include "util/error.hpp"

namespace qb::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::string key(name);
  const char* v = std::getenv(key.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> environment_folder(std::string_view name) {
  if (auto v = environment_variable(name)) return fs::path(*v);
  if (name == "LOCALAPPDATA") {
    // The per-user local data folder of the freedesktop layout stands in for Windows' local AppData.
    // The freedesktop rules: an empty or relative XDG_DATA_HOME counts as unset.
    if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && xdg->starts_with('/')) return fs::path(*xdg);
    if (auto home = environment_variable("HOME"); home && !home->empty()) return fs::path(*home) / ".local/share";
    return std::nullopt;
  }
  if (name == "USERPROFILE") {
    if (auto home = environment_variable("HOME")) return fs::path(*home);
  }
  return std::nullopt;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<fs::path> current_folder() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  if (ec) return std::nullopt;
  return p;
}

fs::path temp_folder() {
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

std::optional<MemoryStatus> memory_status() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::nullopt;
  MemoryStatus m;
  m.total_bytes = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  // MemAvailable is what a new program can take without swapping; free RAM alone undercounts the cache.
  m.available_bytes = static_cast<std::uint64_t>(info.freeram) * info.mem_unit;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") {
      m.available_bytes = kib * 1024;
      break;
    }
  }
  return m;
}

Result<std::uint64_t> free_disk_space(const fs::path& path) {
  struct statvfs st {};
  if (statvfs(path.c_str(), &st) != 0) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<OsVersion> os_version() {
  struct utsname u {};
  if (uname(&u) != 0) return std::nullopt;
  OsVersion v;
  if (std::sscanf(u.release, "%u.%u.%u", &v.major, &v.minor, &v.build) < 2) return std::nullopt;
  return v;
}

OsDescription os_description() {
  OsDescription d{"linux", "x86_64", "Сборка Linux"};
  struct utsname u {};
  if (uname(&u) == 0) d.architecture = u.machine;
  return d;
}

std::optional<std::string> processor_identifier() {
  if (auto v = environment_variable("PROCESSOR_IDENTIFIER")) return v;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      if (auto colon = line.find(':'); colon != std::string::npos) {
        auto text = line.substr(colon + 1);
        if (!text.empty() && text.front() == ' ') text.erase(0, 1);
        return text;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> logical_processor_count() {
  if (auto v = environment_variable("NUMBER_OF_PROCESSORS")) return v;
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) return std::nullopt;
  return std::to_string(n);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(getpid()); }

bool process_is_running(std::uint32_t process_id) {
  // Beyond pid_t the id names nothing; kill() would take it for a process group.
  if (process_id == 0 || process_id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM;
}

std::vector<int> fatal_fault_signals() { return {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}; }

// SIGALRM's default action ends the process.
void end_process_after(unsigned seconds) {
  std::signal(SIGALRM, SIG_DFL);
  ::alarm(seconds);
}

void fill_random(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace qb::platform
