#pragma once
// Operations of the window shell that the interface calls. The shell defines them.
#include <cstdint>

#include "interface/model.hpp"

namespace qb::shell {
struct AppState;
}

namespace qb::ui {

// Carries out an interface action (the shell's action dispatcher).
void perform_action(shell::AppState& state, InterfaceAction action, std::uint8_t argument);
// The left button went up: completes the click on the pressed control.
void complete_click(shell::AppState& state);
// Applies and saves the settings form (clearing the delayed-save deadline).
void commit_settings(shell::AppState& state);
// A press that landed on no control: the window frame's own handling (dragging, edge resizing).
void handle_chrome_press(shell::AppState& state);
// Re-reads the game log when its file changed; true when the text changed.
bool poll_game_log(shell::AppState& state);

}  // namespace qb::ui
