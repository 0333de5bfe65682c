#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/platform.hpp"
#include "platform/random.hpp"

namespace qb::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // A new folder under a random name, created only where nothing stands (as mkdtemp does).
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("qb-test-" + random_hex(6));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be created");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so the removal reaches everything.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_text(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write failed: " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Both the C library's copy of the environment and (on Windows) the system's own, which the
// platform layer reads.
void set_variable(const std::string& name, const char* value) {
#ifdef _WIN32
  const std::wstring wide_name = platform::path_from_utf8(name).native();
  // The C library cannot hold an empty value (setting one removes the variable), the system can.
  ::_putenv_s(name.c_str(), value != nullptr ? value : "");
  ::SetEnvironmentVariableW(wide_name.c_str(), value != nullptr ? platform::path_from_utf8(value).c_str() : nullptr);
#else
  if (value != nullptr) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

EnvGuard::EnvGuard(std::string name, const char* value) : name_(std::move(name)) {
  if (auto old = platform::environment_variable(name_)) {
    had_ = true;
    old_ = *old;
  }
  set_variable(name_, value);
}

EnvGuard::EnvGuard(std::string name, const fs::path& value)
    : EnvGuard(std::move(name), platform::path_argument(value).c_str()) {}

EnvGuard::~EnvGuard() { set_variable(name_, had_ ? old_.c_str() : nullptr); }

IsolatedUser::IsolatedUser()
    : local_("LOCALAPPDATA", platform::path_argument(home_.path() / "AppData/Local").c_str()),
      xdg_("XDG_DATA_HOME", nullptr),
      home_env_("HOME", platform::path_argument(home_.path()).c_str()),
      profile_("USERPROFILE", platform::path_argument(home_.path()).c_str()),
      root_("QUILLBROOK_ROOT", nullptr) {}

}  // namespace qb::test
