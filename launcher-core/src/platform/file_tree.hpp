#pragma once
// File services the client installation needs beyond platform.hpp: attributes with both time stamps,
// hard links, sequential reads through an open handle and the one recursive delete of the system.
//
// A mounted volume below a folder is another tree, and is treated as a link: a listing reports it as a
// Link, and no walk (a delete, a copy, a scan) enters it. Windows: a volume mount point is a reparse
// point. Linux: an entry on another device than the folder that holds it, or the root of a bind mount.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "util/result.hpp"

namespace qb::platform {

// What the file system says about a path itself, links not followed. The times are the file system's
// own values in nanoseconds and are only ever compared for equality.
struct FileAttributes {
  EntryKind kind = EntryKind::Missing;
  std::uint64_t size = 0;
  std::int64_t last_write = 0;
  // Windows keeps a creation time on every file. Linux file systems keep a birth time only sometimes:
  // the backend takes the statx birth time where the file system reports one and falls back to the
  // status-change time, which also moves whenever the file's content or attributes change.
  std::int64_t creation = 0;
};

// A missing path (the not-found class of failures) gives kind Missing; other failures are errors.
Result<FileAttributes> file_attributes_no_follow(const fs::path& path);

struct FolderEntry {
  std::string name;  // the file system's bytes
  FileAttributes attributes;
};
// The entries of a folder ("." and ".." left out) in the order the file system returns them, each with
// its own attributes read without following links. Any failure, of the listing or of one entry, is the
// result.
Result<std::vector<FolderEntry>> list_folder_no_follow(const fs::path& folder);

// Removes the path and, for a folder, everything below it. It never enters or follows a link: a link
// anywhere in the tree (the path itself included) is removed as the link, and what it points to is left
// alone. A mounted volume below the path is never entered (Linux: nor removed, so the folder holding
// it stays and the removal fails). A missing path is success. It goes on past a failure and reports the
// first one.
Result<void> remove_tree_no_follow(const fs::path& path);

// A second name for an existing file (a hard link); fails when `link` exists.
Result<void> create_hard_link(const fs::path& existing, const fs::path& link);

// One file opened for reading (on Windows with read, write and delete sharing), closed on destruction.
class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile> open(const fs::path& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The size of the open file.
  Result<std::uint64_t> size() const;
  // Reads up to `size` bytes at the current position; 0 at end of data (a broken pipe counts as end).
  Result<std::size_t> read(void* buffer, std::size_t size);

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qb::platform
