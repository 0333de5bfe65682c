#pragma once
// The seam between the launcher and the operating system. Everything the system needs of the OS is
// declared here (and in the headers this one includes); linux/ implements it, and a win32/ backend can
// sit beside it without touching callers. No caller outside platform/ uses a system call directly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace qb::platform {

namespace fs = std::filesystem;

// ---- Environment and well-known folders ----------------------------------------------------------

// The raw value of an environment variable; a variable that is set but empty gives "".
std::optional<std::string> environment_variable(std::string_view name);

// A folder named by one of the Windows environment variables the launcher reads, as a path:
// "LOCALAPPDATA" (on Linux: LOCALAPPDATA when set, else $XDG_DATA_HOME, else ~/.local/share) and
// "USERPROFILE" (on Linux: USERPROFILE when set, else HOME). Any other name is read as it stands.
std::optional<fs::path> environment_folder(std::string_view name);

// The running executable's own path.
std::optional<fs::path> executable_path();

// The current working folder.
std::optional<fs::path> current_folder();

// The system temporary folder.
fs::path temp_folder();

// ---- System information --------------------------------------------------------------------------

struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
std::optional<MemoryStatus> memory_status();

// Free bytes available to this user on the volume of the path.
Result<std::uint64_t> free_disk_space(const fs::path& path);

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};
std::optional<OsVersion> os_version();

// Texts of the diagnostics report's device rows.
struct OsDescription {
  std::string family;        // "windows" or "linux"
  std::string architecture;  // "x86_64"
  std::string build_label;   // "Сборка Windows" or "Сборка Linux"
};
OsDescription os_description();

// The processor's description and the count of logical processors, as texts (on Windows the
// PROCESSOR_IDENTIFIER and NUMBER_OF_PROCESSORS variables; on Linux those when set, else the system's
// own figures).
std::optional<std::string> processor_identifier();
std::optional<std::string> logical_processor_count();

std::uint32_t process_id();

// Whether a process of that id runs now (this one included), also one of another user. Windows:
// OpenProcess and GetExitCodeProcess; Linux: kill with signal 0. Id 0 names none.
bool process_is_running(std::uint32_t process_id);

// Ends the process after the given seconds unless it has ended by then; for a process that is already
// broken and must not hang while it records why. Safe to call from a signal handler.
void end_process_after(unsigned seconds);

// The signals of a fatal fault (a bad access, an illegal instruction, an arithmetic fault, an abort) that
// the panic hook records; Windows has no SIGBUS.
std::vector<int> fatal_fault_signals();

// Fills the buffer from the operating system's random generator. It cannot fail short of a broken
// system, which ends the process.
void fill_random(void* buffer, std::size_t size);

// ---- Files ---------------------------------------------------------------------------------------

enum class EntryKind { Missing, File, Folder, Link, Other };

// The kind of the path itself, links not followed. "Missing" is the not-found class of failures (no
// such file, no such folder on the way); every other failure to read the attributes is an error.
// On Windows every reparse point (symbolic link, junction, placeholder) is a Link.
Result<EntryKind> entry_kind_no_follow(const fs::path& path);

// The kind of what the path names, links followed.
Result<EntryKind> entry_kind_following(const fs::path& path);

// Identity of a file on its volume, links followed: equal identities are the same file (hard links
// included).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
Result<FileIdentity> file_identity(const fs::path& path);

// The fully resolved absolute path.
Result<fs::path> canonical_path(const fs::path& path);

// The one way a local file is read: opened without following a link at the path itself and without
// waiting (a named pipe, socket or device placed where a file is expected must not hang the caller),
// refused unless it is a regular file, and read with a cap on the read itself (a file that grows
// meanwhile is cut off there). A file longer than `max_bytes` fails.
inline constexpr std::uint64_t kDefaultReadLimit = 64ull * 1024 * 1024;
Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes = kDefaultReadLimit);

// The last `max_bytes` of a regular file, opened as read_file opens it; `cut` when there was more.
struct FileTail {
  std::string bytes;
  bool cut = false;
};
Result<FileTail> read_file_tail(const fs::path& path, std::uint64_t max_bytes);

// A regular file opened for reading as a stream, for a reader that goes on past any cap (hashing a
// release file, following a log that grows): a named pipe, socket or device fails at once instead
// of making the reader wait. A link at the path is followed. Null on failure, errno set.
std::FILE* open_regular_file_stream(const fs::path& path);

// Every mode refuses a link at the path itself and anything but a regular file there.
enum class WriteMode {
  Truncate,          // create or truncate, write
  TruncateAndSync,   // the same, then flush the file's data to disk
  Append,            // create when missing, every write goes to the end, one write call per buffer
  CreateNewAndSync,  // create a file that must not exist yet, write, flush; removed again on failure
};
Result<void> write_file(const fs::path& path, std::string_view bytes, WriteMode mode);

// A link on the way to a path that only the system could have placed: the link and the folder that
// holds it belong to the administrator (root), and that folder is writable by nobody else.
bool is_system_placed_link(const fs::path& link);

// The path as UTF-8 text when it is valid Unicode.
std::optional<std::string> path_to_utf8(const fs::path& path);

// The path as text for messages: invalid sequences become U+FFFD.
std::string path_display(const fs::path& path);

// A path from UTF-8 text.
fs::path path_from_utf8(std::string_view text);

// The path as a child process gets it in an argument or a variable: on Linux the file system's bytes
// as they stand, on Windows its UTF-8 text (the child receives it as UTF-16 again).
std::string path_argument(const fs::path& path);

}  // namespace qb::platform

namespace qb::platform {

// Whether a path text is absolute for the platform (Windows: a drive letter and a separator, a UNC path
// or an extended-length path; Linux: a leading "/").
bool is_absolute_path(const fs::path& path);

// Paths compared as paths, component by component: repeated and trailing separators and "." components
// after the first do not count; on Windows "/" and "\" are one separator, the drive letter is compared
// without regard to case and a verbatim path never equals a plain one. Every other component is
// compared byte for byte.
bool same_path(const fs::path& a, const fs::path& b);

}  // namespace qb::platform
