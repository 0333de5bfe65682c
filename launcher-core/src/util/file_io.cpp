/*
 * Wraps file and folder operations so that failures come back as Result texts. For an atomic
 * replacement, unique_temp_path gives the name that write_file_atomic then fills and renames.
 */
#include "util/file_io.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "util/error.hpp"
#include "util/random.hpp"

namespace qb {

namespace fs = std::filesystem;

Result<std::string> read_file(const fs::path& path) { return platform::read_file(path); }

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  return platform::write_file(path, bytes, platform::WriteMode::Truncate);
}

Result<void> create_folder_all(const fs::path& path) {
  std::error_code ec;
  // For an existing folder this returns false but sets no error, so only ec is checked.
  fs::create_directories(path, ec);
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
  // Staying in the target's folder keeps both names on one file system, which a rename needs.
  return target.parent_path() / name;
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, const fs::path& temp) {
  // Without the sync before the rename, a crash could leave the target's name on incomplete
  // content.
  if (auto r = platform::write_file(temp, bytes, platform::WriteMode::TruncateAndSync); !r) return r;
  return rename_replacing(temp, target);
}

}  // namespace qb
