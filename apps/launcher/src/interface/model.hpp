#pragma once
// The interface keeps no widget objects: every rebuilt frame records, for each control it draws, a
// clickable region with the action the control performs. Pointer, hover, focus and clicks work on the
// regions of the last built frame.
#include <cstdint>
#include <string_view>

#include "app_state/controls.hpp"
#include "graphics/geometry.hpp"

namespace qb::shell {
struct AppState;
}

namespace qb::ui {

using graphics::Rect;

// Records a region clipped to the state's interface clip rectangle.
void record_region(shell::AppState& state, const Rect& rect, InterfaceAction action, std::uint8_t argument);

// The control under the pointer (last recorded region first), or none.
ControlId hit_test(const shell::AppState& state);

// Records the region and draws the control's hover, pressed or selected tint and its focus ring.
// True when the pointer is over this control.
bool push_button_region(shell::AppState& state, const Rect& rect, InterfaceAction action, std::uint8_t argument,
                        bool selected);

// Records the region and draws a whole button: background, border, icon (kNoIcon for none), label.
void draw_button(shell::AppState& state, const Rect& rect, InterfaceAction action, std::uint8_t argument,
                 std::string_view label, std::uint8_t icon, bool primary);

// The pointer in logical pixels when it is inside the window.
bool pointer_logical(const shell::AppState& state, double& x, double& y);

// Whether the point lies in the rectangle: its left and top edges in, the right and bottom out.
constexpr bool rect_contains(const Rect& r, double x, double y) {
  return r.x0 <= x && x < r.x1 && r.y0 <= y && y < r.y1;
}

}  // namespace qb::ui
