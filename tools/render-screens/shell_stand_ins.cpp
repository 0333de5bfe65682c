// The tool renders without the window shell: its settings commit applies the form in memory only,
// and there is no game log to poll.
#include "interface/shell_calls.hpp"
#include "interface/preview_scenes.hpp"
#include "app_state/app_state.hpp"

namespace qb::ui {

void commit_settings(shell::AppState& state) { apply_settings_form(state); }

bool poll_game_log(shell::AppState&) { return false; }

}  // namespace qb::ui
