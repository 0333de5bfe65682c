/*
 * Declares the free functions through which the shell acts on the interface, most of them changing
 * the application state they are given. AppState is only forward-declared, so including this
 * header does not pull in its full definition.
 */
#pragma once
// Interface operations the shell calls.
#include <cstdint>

#include "graphics/pixmap.hpp"
#include "interface/model.hpp"
#include "storage/settings.hpp"
#include "util/result.hpp"

namespace qb::shell {
// Must stay a struct in qb::shell, since the functions below take it by reference through this
// declaration alone.
struct AppState;
}

namespace qb::ui {

void switch_screen(shell::AppState& state, Screen screen);
bool handle_pointer_press(shell::AppState& state);
void update_hover_cursor(shell::AppState& state);
void drag_memory_slider(shell::AppState& state);
void drag_scrollbar(shell::AppState& state);
void move_keyboard_focus(shell::AppState& state);
void set_memory_limit(shell::AppState& state, std::uint32_t mib);
void scroll_by(shell::AppState& state, double delta);
Result<std::shared_ptr<const graphics::Pixmap>> load_skin_face_preview(const storage::LauncherSettings& settings);

}  // namespace qb::ui
