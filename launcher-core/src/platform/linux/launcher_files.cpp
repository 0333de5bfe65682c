// Linux backend of the self-update's file operations and the installation's system checks.
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "platform/launcher_files.hpp"
#include "platform/platform.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace {

class SystemReplacementFileOps final : public ReplacementFileOps {
 public:
  std::expected<void, RenameError> rename_replacing(const fs::path& from, const fs::path& to) const override {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    const int code = errno;
    RenameFault fault = RenameFault::Other;
    if (code == EACCES || code == EPERM) fault = RenameFault::PermissionDenied;
    if (code == EBUSY || code == ETXTBSY) fault = RenameFault::WouldBlock;
    return std::unexpected(RenameError{fault, os_error_text(code)});
  }

  bool exists_as_file(const fs::path& path) const override {
    const auto kind = entry_kind_following(path);
    return kind && *kind != EntryKind::Missing && *kind != EntryKind::Folder;
  }

  Result<void> remove_file(const fs::path& path) const override {
    if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
    return {};
  }
};

}  // namespace

std::string_view launcher_platform_name() { return "linux-x64"; }

std::optional<SystemPrerequisiteFault> missing_system_prerequisite() { return std::nullopt; }

const ReplacementFileOps& system_replacement_file_ops() {
  static const SystemReplacementFileOps ops;
  return ops;
}

}  // namespace qb::platform
