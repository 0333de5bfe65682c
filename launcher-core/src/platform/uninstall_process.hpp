#pragma once
// The two processes of an uninstallation: the first copies the running executable out of the install
// folder and starts that copy detached, handing it a handle on itself; the copy waits on that handle
// until the first process has ended, deletes the folder and then its own file.
//
// Windows: the copy goes to the user's temporary folder and is started with CREATE_NO_WINDOW; it
// inherits a SYNCHRONIZE handle of the first process (its value in QUILLBROOK_STARTER_HANDLE), which
// must name the process of the id it is given, and deletes itself at the next restart (MoveFileExW
// with MOVEFILE_DELAY_UNTIL_REBOOT).
// Linux: the copy is a new owner-only file (O_EXCL, O_NOFOLLOW) in $XDG_RUNTIME_DIR, else the temporary
// folder; it is started in its own session (setsid) with a pidfd of the first process as its descriptor
// 3, which cannot name any other process even once the first one's id is reused; it unlinks itself at
// once when done.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace qb::platform {

namespace fs = std::filesystem;

// Copies the running executable to a new file of that name in the per-user temporary place, replacing a
// file of that name. A failure is the system's text.
Result<fs::path> copy_running_executable(std::string_view name);

// Starts the program with the arguments, detached from this process (its own session, no console, no
// standard input), holding a handle on this process. Nothing waits for it. A failure is the system's text.
Result<void> start_detached_watching_this_process(const fs::path& program, const std::vector<std::string>& arguments);

// In the started copy: waits, with no time limit, until the process with this id that started it has
// ended. False when this process holds no handle on that process (it was not started that way, or the
// id names another process).
bool wait_for_starting_process(std::uint32_t process_id);

// Deletes the running executable's own file (Windows: at the next restart); failures are ignored.
void remove_own_executable();

}  // namespace qb::platform
