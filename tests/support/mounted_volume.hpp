#pragma once
// A real mounted volume inside a test's folder: a fresh tmpfs, or a bind mount of another folder.
// Mounting needs root (CI runs as root); elsewhere `mount` gives none and the reason, for a skip. The
// volume is unmounted when the guard goes, also when the test failed on the way.
#include <filesystem>
#include <memory>
#include <string>

namespace qb::test {

class MountedVolume {
 public:
  // A tmpfs at `where` (created when missing).
  static std::unique_ptr<MountedVolume> tmpfs(const std::filesystem::path& where, std::string& why_not);
  // `source` mounted again at `where` (created when missing): the same device, only the mount differs.
  static std::unique_ptr<MountedVolume> bind(const std::filesystem::path& source, const std::filesystem::path& where,
                                             std::string& why_not);
  ~MountedVolume();
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;

  const std::filesystem::path& path() const { return where_; }

  explicit MountedVolume(std::filesystem::path where) : where_(std::move(where)) {}

 private:
  std::filesystem::path where_;
};

}  // namespace qb::test
