#pragma once
// Three small services of the self-update and the installation: the check of an install folder before
// anything is written into it, the replacement of the launcher executable (also the running one) by a
// verified new one, and the clean-up of what an interrupted self-update left in the install folder.
// The leftover names share their name tests with the client installation's clean-up.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/launcher_files.hpp"
#include "util/result.hpp"

namespace qb::launcher_install {

namespace fs = std::filesystem;

// Before the self-update or an installation writes into the folder: an absolute path, no link on the
// way, created when missing, and no link at runtime/ or runtime/client below it. Texts: "Выберите
// абсолютный путь к папке.", "Папка установки: {e}", "Не удалось создать папку: {e}", "Папка игры: {e}".
Result<void> prepare_install_folder(const fs::path& folder);

inline constexpr std::string_view kForeignProgramsText =
    "Выберите отдельную папку Quillbrook без посторонних программ и DLL.";

// Whether the folder may be filled by an installation and later deleted whole by the uninstallation:
// it is neither the user's home (profile) folder nor one that holds it, it does not lie inside the
// current data root's game data, and its top level holds no program but the launcher's own files
// (folders and links are not looked into). A program is a file with a program extension, and on
// Linux also an executable, ELF or script file and a shared library (platform::is_native_program_file).
// The refusal is kForeignProgramsText; a failure to list the folder or read an entry is its own text.
Result<void> refuse_foreign_programs(const fs::path& folder);

// The retry rule of a replacement; the defaults are the system's own.
struct ReplacementTiming {
  std::chrono::milliseconds deadline{2000};
  std::chrono::milliseconds retry_wait{100};
};

// "QuillbrookLauncher.{tag}.old" beside the target: the target with its extension replaced.
fs::path launcher_backup_path(const fs::path& target, std::string_view tag);

// Renames the staging file over the target. When that is refused and the target is a file, the target
// moves aside to the backup first (restored when the second rename fails too). A refusal of the class
// permission-denied or would-block is tried again every `retry_wait` until the deadline while both
// files are there. Blocks the calling thread: run it on the blocking pool.
Result<void> replace_launcher_exe(const fs::path& staging, const fs::path& target, std::string_view tag,
                                  const platform::ReplacementFileOps& ops = platform::system_replacement_file_ops(),
                                  ReplacementTiming timing = {});

// True when the file name is a self-update leftover: ".quillbrook-stage-{tag}.bin",
// ".quillbrook-stage-{tag}.download-{n}", ".quillbrook-version-{tag}", "QuillbrookLauncher.{tag}.old",
// ".quillbrook-download-{tag}" (tag: 16 lower-case hex digits; n: 1 to 4294967295).
bool classify_launcher_temp_file(std::string_view name);

// Removes the leftovers at the top level of the folder; nothing on the way may be a link.
void scan_launcher_leftovers(const fs::path& folder);

// Runs the scan only when the folder is the installed one: its runtime/client carries the player-data
// marker and its QuillbrookLauncher.exe is the running executable. `running_executable` empty: the
// process's own.
void clean_launcher_leftovers(const fs::path& folder, const fs::path& running_executable = {});

}  // namespace qb::launcher_install
