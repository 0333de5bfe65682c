#pragma once
// Reading a small file with a cap on the read itself: a file that grows between a size check and the
// read can never make the reader take more than the cap. Only a regular file is read: the final
// component is never followed when it is a link, and a FIFO, socket or device fails at once instead of
// making the reader wait (Linux: O_NOFOLLOW | O_NONBLOCK, then fstat). platform::read_file is the same
// read with a too-large file as a failure.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace qb::platform {

struct BoundedRead {
  std::string bytes;       // at most `cap` bytes
  bool too_large = false;  // the file holds more than `cap` bytes (the rest was not read)
};

struct FileReadError {
  bool not_found = false;  // the file or a folder on the way does not exist
  std::string text;        // the system's text
};

std::expected<BoundedRead, FileReadError> read_file_bounded(const std::filesystem::path& path, std::size_t cap);

// The same read of a file the player named himself (a skin he picked): a final link is followed to
// his file, but it must still be a regular file, read without waiting and with the cap.
enum class FinalLink { refuse, follow };
std::expected<BoundedRead, FileReadError> read_file_bounded(const std::filesystem::path& path, std::size_t cap,
                                                            FinalLink link);

}  // namespace qb::platform
