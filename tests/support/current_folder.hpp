#pragma once
// Changes the process's current folder for the guard's lifetime. Every test runs in its own process
// under CTest, so the change never leaks into another test.
#include <filesystem>

namespace qb::test {

class CurrentFolderGuard {
 public:
  explicit CurrentFolderGuard(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolderGuard() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  CurrentFolderGuard(const CurrentFolderGuard&) = delete;
  CurrentFolderGuard& operator=(const CurrentFolderGuard&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace qb::test
