#pragma once
// Getting written files onto the disk early and for good: write-back started while a file is still
// being written, so that its final flush finds little left to write, and the flush of a folder whose
// entries changed (a file renamed into it), so that a power cut cannot lose the new name.
#include <cstdint>
#include <filesystem>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace qb::platform {

// Asks the system to start writing the bytes [offset, offset + length) of the open file to the disk,
// without waiting for them. Only a head start for a later OutputFile::sync(), which alone promises
// anything: a failure here is not reported. Linux: sync_file_range with SYNC_FILE_RANGE_WRITE.
// Windows has no such call (its lazy writer already streams dirty data); the backend does nothing.
void start_write_back(const OutputFile& file, std::uint64_t offset, std::uint64_t length);

// Flushes the folder's own entries (names created, renamed or removed in it) to the disk. Linux: fsync
// of the folder opened read-only. Windows: FlushFileBuffers on the folder opened with backup semantics.
Result<void> sync_folder(const std::filesystem::path& folder);

// Starts write-back of each whole 1 MiB block of a file written in order as soon as the write position
// has passed it, so that the data streams to the disk while the rest still arrives.
class WriteBehind {
 public:
  static constexpr std::uint64_t kBlock = 1048576;

  // `position`: where the writes begin (what the file already holds is left to the final flush).
  explicit WriteBehind(std::uint64_t position) : started_(position - position % kBlock) {}

  // After a write that left the position at `position`.
  void wrote(const OutputFile& file, std::uint64_t position) {
    const std::uint64_t passed = position - position % kBlock;
    if (passed <= started_) return;
    start_write_back(file, started_, passed - started_);
    started_ = passed;
  }

 private:
  std::uint64_t started_;  // write-back has been started for every block below this offset
};

}  // namespace qb::platform
