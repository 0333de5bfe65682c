/*
 * Mounts a volume and hands back a guard that unmounts it; both factories go through one helper,
 * which returns null and fills why_not on failure.
 */
#include "support/mounted_volume.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qb::test {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<MountedVolume> mounted(const char* source, const fs::path& where, const char* type,
                                       unsigned long flags, std::string& why_not) {
  if (::geteuid() != 0) {
    why_not = "mounting a volume needs root";
    return nullptr;
  }
  std::error_code ec;
  // The error code is not looked at: if the folder could not be made, mount fails and supplies the
  // reason.
  fs::create_directories(where, ec);
  if (::mount(source, where.c_str(), type, flags, nullptr) != 0) {
    why_not = std::string("mount failed: ") + std::strerror(errno);
    return nullptr;
  }
  // Made only after a successful mount, so a failed attempt unmounts nothing.
  return std::make_unique<MountedVolume>(where);
}

}  // namespace

std::unique_ptr<MountedVolume> MountedVolume::tmpfs(const fs::path& where, std::string& why_not) {
  return mounted("qb-test", where, "tmpfs", 0, why_not);
}

std::unique_ptr<MountedVolume> MountedVolume::bind(const fs::path& source, const fs::path& where,
                                                   std::string& why_not) {
  // Linux ignores the file system type for a bind mount, hence the null.
  return mounted(source.c_str(), where, nullptr, MS_BIND, why_not);
}

MountedVolume::~MountedVolume() {
  // Detached, so that a test that still holds something open below it cannot keep it mounted.
  (void)::umount2(where_.c_str(), MNT_DETACH);
}

}  // namespace qb::test
