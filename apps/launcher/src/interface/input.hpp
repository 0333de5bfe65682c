#pragma once
// Pointer and keyboard operations over the regions of the last built frame.
#include "interface/model.hpp"
#include "interface/screens.hpp"

namespace qb::shell {
struct AppState;
}

namespace qb::ui {

// A left-button press; true when it landed on a control (else the window frame handles it).
bool handle_pointer_press(shell::AppState& state);
void update_hover_cursor(shell::AppState& state);
void drag_scrollbar(shell::AppState& state);
void scroll_by(shell::AppState& state, double amount);
// Tab (Shift reverses): the next control of the frame, scrolled into view where it lives in a
// scrolled area.
void move_keyboard_focus(shell::AppState& state);

// Changes the shown screen (the only way it changes), fading the old content out.
void switch_screen(shell::AppState& state, Screen screen);

}  // namespace qb::ui
