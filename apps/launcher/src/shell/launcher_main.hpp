#pragma once
// The process entry: the role by the command line, then for the window roles the event loop, the
// instance lock, the loaded state and the loop itself.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace qb::shell {

// The steps of other parts of the launcher that the entry runs; an unset step answers that this
// build cannot do it.
struct EntrySteps {
  std::function<Result<void>()> start_uninstall;
  std::function<Result<void>(const std::filesystem::path& folder, std::uint32_t pid)> finish_uninstall;
  std::function<Result<void>()> protect_account_key;
  std::function<void()> refresh_installed_data_root;
};

struct AppState;
class EventLoop;

// The state the first frame needs, loaded in the entry's order (data root, settings, readiness,
// face preview, pictures, text, game log, memory, form defaults, install screen).
void load_app_state(AppState& state, EventLoop& loop, bool console, const std::optional<std::filesystem::path>& console_log,
                    bool after_update, bool background);

// Runs the window's event loop over the state until it exits; the loop's exit code.
int run_window_loop(AppState& state, EventLoop& loop);

// The exit status of the process: 0 when the role ended normally (also after asking another launcher
// to come forward), 1 after an error, whose text goes to standard error, the launcher event log and,
// for a window role that failed before its window existed, a message box.
int launcher_main(const std::vector<std::string>& args, const EntrySteps& steps);

}  // namespace qb::shell
