// The tool renders without the window shell: its settings commit applies the form in memory only,
// and there is no game log to poll.
#include "interface/shell_calls.hpp"
#include "interface/text_field.hpp"
#include "shell/app_state.hpp"

namespace qb::ui {

void commit_settings(shell::AppState& state) {
  state.settings_save_at.reset();
  auto copy = state.settings_form;
  if (auto address = normalize_server_address(copy.server_address)) {
    copy.server_address = *address;
    state.settings_error.clear();
  } else {
    state.settings_error = "Укажите IP или домен сервера.";
    copy.server_address = state.applied_settings.server_address;
  }
  state.applied_settings = copy;
}

bool poll_game_log(shell::AppState&) { return false; }

}  // namespace qb::ui
