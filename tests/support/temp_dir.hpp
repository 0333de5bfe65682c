#pragma once
// A temporary folder per test, removed with everything below it when the test ends. Tests never touch
// the real user's folders: every data root, local data folder and home lives in one of these.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qb::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes a file, creating its parent folders.
void write_text(const std::filesystem::path& path, std::string_view bytes);
std::string read_text(const std::filesystem::path& path);

// The names in a folder, sorted; empty when it can't be listed.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Sets (or unsets) one environment variable for the guard's lifetime.
class EnvGuard {
 public:
  EnvGuard(std::string name, const char* value);
  // A folder or file as the value, in the platform's text for it (Windows paths are wide).
  EnvGuard(std::string name, const std::filesystem::path& value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Points LOCALAPPDATA, XDG_DATA_HOME, HOME and USERPROFILE into a temporary folder and clears
// QUILLBROOK_ROOT, so code that looks for the user's folders finds only the test's own.
class IsolatedUser {
 public:
  IsolatedUser();
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path local_app_data() const { return home_.path() / "AppData/Local"; }

 private:
  TempDir home_;
  EnvGuard local_, xdg_, home_env_, profile_, root_;
};

}  // namespace qb::test
