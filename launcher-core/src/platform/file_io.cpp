/*
 * Reads, writes, replaces and hashes whole files by combining the platform layer's calls with
 * std::filesystem and turning error codes into result texts. An atomic replacement runs in a fixed
 * order: clear the temporary name, write and flush the new file, rename it over the target, flush
 * the folder. No state is kept between calls.
 */
#include "platform/file_io.hpp"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "platform/durable_write.hpp"
#include "platform/platform.hpp"
#include "util/error.hpp"
#include "platform/random.hpp"
#include "util/sha.hpp"

namespace qb {

namespace fs = std::filesystem;

Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) { return platform::read_file(path, max_bytes); }

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  return platform::write_file(path, bytes, platform::WriteMode::Truncate);
}

Result<void> create_folder_all(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // create_directories returns false for a folder that already exists, so the error code decides,
  // not the return value.
  if (ec) return fail(io_error_text(ec));
  return {};
}

Result<void> rename_replacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(io_error_text(ec));
  return {};
}

fs::path unique_temp_path(const fs::path& target) {
  const std::string name = fmt::format(".{}.{}-{}.tmp", target.filename().string(), platform::process_id(),
                                       random_hex(8));
  // Staying in the target's folder lets the later rename work within one folder.
  return target.parent_path() / name;
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
  return write_file_atomic(target, bytes, unique_temp_path(target));
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, const fs::path& temp) {
  {
    // A leftover, or a link planted at the name: removed as itself.
    std::error_code ec;
    fs::remove(temp, ec);
    if (ec) return fail(io_error_text(ec));
  }
  if (auto r = platform::write_file(temp, bytes, platform::WriteMode::CreateNewAndSync); !r) return r;
  if (auto r = rename_replacing(temp, target); !r) {
    // The cleanup has its own error code, so the caller still gets the rename's failure.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return r;
  }
  // The rename itself is on the disk only once its folder is; the new content already is, so a
  // folder that can't be flushed fails nothing.
  (void)platform::sync_folder(target.parent_path());
  return {};
}

std::optional<std::string> sha256_file_hex(const fs::path& path) {
  std::FILE* f = platform::open_regular_file_stream(path);
  if (f == nullptr) return std::nullopt;
  Sha256 sha;
  std::vector<char> buffer(1 << 20);
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) sha.update(buffer.data(), n);
  // fread returns 0 at the end and on an error alike; without this check a half-read file would
  // yield the hash of its first part.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return digest_to_hex(sha.finish());
}

}  // namespace qb
