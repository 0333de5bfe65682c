// Win32 backend of the self-update's file operations and the installation's system checks.
#include <windows.h>

#include "platform/launcher_files.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace {

class SystemReplacementFileOps final : public ReplacementFileOps {
 public:
  std::expected<void, RenameError> rename_replacing(const fs::path& from, const fs::path& to) const override {
    // The new name is on the disk before the call returns.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = ::GetLastError();
    RenameFault fault = RenameFault::Other;
    if (code == ERROR_ACCESS_DENIED || code == WSAEACCES) fault = RenameFault::PermissionDenied;
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == WSAEWOULDBLOCK) {
      fault = RenameFault::WouldBlock;
    }
    return std::unexpected(RenameError{fault, win32::error_text(code)});
  }

  bool exists_as_file(const fs::path& path) const override {
    const auto kind = entry_kind_following(path);
    return kind && *kind != EntryKind::Missing && *kind != EntryKind::Folder;
  }

  Result<void> remove_file(const fs::path& path) const override {
    if (!::DeleteFileW(path.c_str())) return fail(win32::last_error_text());
    return {};
  }
};

}  // namespace

std::string_view launcher_platform_name() { return "windows-x64"; }

std::optional<SystemPrerequisiteFault> missing_system_prerequisite() {
  const auto root = environment_variable("SystemRoot");
  if (!root) return SystemPrerequisiteFault::NoSystemFolder;
  // The resource preparation program runs on the system's .NET Framework 4.
  const fs::path probe = path_from_utf8(*root + "/Microsoft.NET/Framework64/v4.0.30319/mscorlib.dll");
  const auto kind = entry_kind_following(probe);
  if (!kind || *kind == EntryKind::Missing || *kind == EntryKind::Folder) return SystemPrerequisiteFault::NoFramework;
  return std::nullopt;
}

const ReplacementFileOps& system_replacement_file_ops() {
  static const SystemReplacementFileOps ops;
  return ops;
}

}  // namespace qb::platform
