// Linux backend: write-back hints and folder flushes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable_write.hpp"
#include "util/error.hpp"

namespace qb::platform {

void start_write_back(const OutputFile& file, std::uint64_t offset, std::uint64_t length) {
  if (!file.is_open() || length == 0) return;
  // Queues the dirty pages of the range for writing and returns; it waits only when the device's
  // queue is full, which paces the writer to the disk instead of letting dirty pages pile up.
  (void)::sync_file_range(static_cast<int>(file.native_handle()), static_cast<off64_t>(offset),
                          static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  // A bare file name's folder is the working folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) return fail(os_error_text(error));
  return {};
}

}  // namespace qb::platform
