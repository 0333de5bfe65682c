#pragma once
// What the launcher's self-update and installation need of the operating system beyond platform.hpp:
// the platform's name in the launcher manifest, the system prerequisites of an installation, and the
// file operations that put a new launcher executable in place (behind an interface, so that tests can
// make the operating system refuse them).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qb::platform {

namespace fs = std::filesystem;

// The platform part of the launcher manifest's name and its "platform" value: "windows-x64" on Windows,
// "linux-x64" on Linux. A launcher never installs another platform's executable.
std::string_view launcher_platform_name();

// The system prerequisites of an installation that only Windows has: the system folder (SystemRoot)
// and the .NET Framework 4 file below it. The Linux backend has neither prerequisite and reports both
// met.
enum class SystemPrerequisiteFault { NoSystemFolder, NoFramework };
std::optional<SystemPrerequisiteFault> missing_system_prerequisite();

// Whether a plain file is a program of this platform by what it is rather than by its name's extension
// (the Windows program extensions are judged by the caller on every platform). Windows: never; its
// programs and libraries are known by their extensions. Linux: a regular file with an execute bit, one
// that begins as an ELF image or a "#!" script, or a shared library by its name (".so", or ".so." and
// a version such as "libz.so.1.2"). Anything but a regular file is none; a failure to read the file is
// the system's text.
Result<bool> is_native_program_file(const fs::path& path);

// How a refused rename is judged by the replacement's retry rule.
enum class RenameFault {
  PermissionDenied,  // Windows 5 and 10013; Linux EACCES, EPERM
  WouldBlock,        // Windows 10035, 32 and 33 (sharing and lock violations); Linux EBUSY, ETXTBSY
  Other,
};
struct RenameError {
  RenameFault fault = RenameFault::Other;
  std::string text;  // the system's text, " (os error N)"
};

// The file operations of an executable replacement. Linux: rename(2) replaces the name atomically, also
// over the running executable, whose process keeps its inode. Windows: a running image can be renamed
// but not overwritten, so the replacement moves it aside first.
class ReplacementFileOps {
 public:
  virtual ~ReplacementFileOps() = default;
  // Renames `from` to `to`, replacing an existing `to`.
  virtual std::expected<void, RenameError> rename_replacing(const fs::path& from, const fs::path& to) const = 0;
  // The path exists and, links followed, is no folder.
  virtual bool exists_as_file(const fs::path& path) const = 0;
  // Deletes one file; a failure is the system's text.
  virtual Result<void> remove_file(const fs::path& path) const = 0;
};

// The operating system's own operations.
const ReplacementFileOps& system_replacement_file_ops();

}  // namespace qb::platform
