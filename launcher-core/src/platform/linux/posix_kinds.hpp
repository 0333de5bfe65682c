#pragma once
// Small helpers shared by the Linux backend's file code.
#include <cerrno>
#include <sys/stat.h>

#include "platform/platform.hpp"

namespace qb::platform::linux_backend {

// The error numbers that mean "nothing is there" for a path lookup.
inline bool is_not_found(int err) { return err == ENOENT || err == ENOTDIR; }

inline EntryKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

}  // namespace qb::platform::linux_backend
