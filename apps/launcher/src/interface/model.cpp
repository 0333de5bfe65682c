/*
 * Records the region of each button as it is drawn and answers which control lies under the
 * pointer. Drawing and hit testing share hit_regions: a button first appends its region, then
 * works out its hover and pressed looks from the pointer and pressed_control. Later regions count
 * as lying on top, so the order of drawing decides which control wins. Regions are in logical
 * units, and pointer positions are divided by the scale factor before they are compared.
 */
#include "interface/model.hpp"

#include <algorithm>

#include "graphics/icons.hpp"
#include "graphics/text.hpp"
#include "interface/palette.hpp"
#include "app_state/app_state.hpp"

namespace qb::ui {

using namespace palette;
using graphics::Fill;
using graphics::RoundedRect;
using graphics::SolidBrush;

namespace {

// Puts swapped corners in order, so width and height are not negative when a corner radius is
// derived from them.
Rect sorted(const Rect& r) {
  return Rect{std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)};
}

double half_shorter(const Rect& r) { return std::min(r.width(), r.height()) / 2; }

}  // namespace

// Leaves x and y untouched when the pointer is outside, so callers must check the result or know
// that it is inside.
bool pointer_logical(const shell::AppState& state, double& x, double& y) {
  if (!state.pointer_inside) return false;
  const double s = state.scale_factor();
  x = static_cast<double>(state.pointer_x) / s;
  y = static_cast<double>(state.pointer_y) / s;
  return true;
}

void record_region(shell::AppState& state, const Rect& rect, InterfaceAction action, std::uint8_t argument) {
  const Rect& c = state.clip_rect;
  Rect v;
  v.x0 = std::max(rect.x0, c.x0);
  v.y0 = std::max(rect.y0, c.y0);
  // The outer max collapses a region outside the clip to zero size instead of a negative one: with
  // a clip from 100 to 500, a rectangle at 520 to 560 becomes 520 to 520. The full rectangle is
  // stored as well, and Tab uses it to scroll such a control into view.
  v.x1 = std::max(std::min(rect.x1, c.x1), v.x0);
  v.y1 = std::max(std::min(rect.y1, c.y1), v.y0);
  state.hit_regions.push_back(HitRegion{rect, v, action, argument});
}

ControlId hit_test(const shell::AppState& state) {
  double x = 0;
  double y = 0;
  if (!pointer_logical(state, x, y)) return ControlId::none();
  // Walks backwards so that, where regions overlap, the one recorded last wins.
  for (auto it = state.hit_regions.rbegin(); it != state.hit_regions.rend(); ++it) {
    const Rect& v = it->visible;
    if (v.width() * v.height() <= 0) continue;
    if (rect_contains(v, x, y)) return it->control();
  }
  return ControlId::none();
}

bool push_button_region(shell::AppState& state, const Rect& rect, InterfaceAction action, std::uint8_t argument,
                        bool selected) {
  record_region(state, rect, action, argument);
  const ControlId self{action, argument};
  // Needs the region recorded above, which at this point is the topmost. Regions added later in
  // the frame are not taken into account.
  const bool hovered = hit_test(state).same(self);
  // The order sets the precedence: pressed, selected, hovered, idle. A selected button therefore
  // stays at 0.17 under the pointer until it is pressed.
  const float opacity = hovered && state.pressed_control.same(self) ? 0.23f
                        : selected                                  ? 0.17f
                        : hovered                                   ? 0.11f
                                                                    : 0.04f;
  const Rect r = sorted(rect);
  const RoundedRect shape = RoundedRect::uniform(r, std::min(9.0, half_shorter(r)));
  auto canvas = state.canvas();
  canvas.draw_list.push(Fill{graphics::rounded_rect_path(shape), SolidBrush{with_alpha(kAccent, opacity)},
                             canvas.transform()});
  if (state.focused_control.same(self)) {
    graphics::push_shape_stroke(canvas, shape, 1.3, with_alpha(kAccent, 0.85f));
  }
  return hovered;
}

void draw_button(shell::AppState& state, const Rect& rect, InterfaceAction action, std::uint8_t argument,
                 std::string_view label, std::uint8_t icon, bool primary) {
  record_region(state, rect, action, argument);
  // Refers into hit_regions, so no region may be recorded while it is in use; growth of the list
  // could leave it dangling.
  const HitRegion& region = state.hit_regions.back();
  double px = 0;
  double py = 0;
  const bool hovered = region.visible.width() * region.visible.height() > 0 && pointer_logical(state, px, py) &&
                       rect_contains(region.visible, px, py);
  const ControlId self{action, argument};
  const bool pressed = hovered && state.pressed_control.same(self);
  Rect r = sorted(rect);
  // Only the drawn shape shrinks by 1.5 on each side. The recorded region keeps its size, and icon
  // and label are placed from rect, so neither moves during a press.
  if (pressed) r = Rect{r.x0 + 1.5, r.y0 + 1.5, r.x1 - 1.5, r.y1 - 1.5};
  // The inset can turn a side shorter than 3 negative, hence the lower limit of 0. A button 45
  // high has a half height of 22.5, so its radius is capped at 13.
  const RoundedRect shape = RoundedRect::uniform(r, std::min(13.0, std::max(0.0, half_shorter(r))));
  auto canvas = state.canvas();
  if (primary) {
    graphics::push_gradient_fill(canvas, shape, rect.x0, rect.y0, rect.x1, rect.y1, hovered ? kText : kAccent,
                                 rgb8(157, 176, 241));
  } else {
    graphics::push_gradient_fill(canvas, shape, rect.x0, rect.y0, rect.x1, rect.y1,
                                 with_alpha(kText, hovered ? 0.23f : 0.12f), with_alpha(kText, 0.04f));
  }
  if (state.focused_control.same(self)) {
    graphics::push_shape_stroke(canvas, shape, 2.0, with_alpha(kText, 0.76f));
  } else {
    graphics::push_shape_stroke(canvas, shape, 1.0, with_alpha(kText, primary ? 0.76f : 0.18f));
  }
  const graphics::Color content = primary ? kPrimaryContent : kText;
  const double mid = (rect.y0 + rect.y1) / 2;
  if (icon != graphics::kNoIcon) {
    // An icon alone is centred; beside a label it sits 20 from the left edge and the text starts
    // at 36, or at 15 without an icon.
    const double cx = label.empty() ? (rect.x0 + rect.x1) / 2 : rect.x0 + 20;
    graphics::draw_icon(canvas, static_cast<graphics::IconKind>(icon), cx, mid, content);
  }
  if (!label.empty()) {
    const double x = rect.x0 + (icon != graphics::kNoIcon ? 36 : 15);
    graphics::draw_text(canvas, label, static_cast<float>(x), static_cast<float>(mid + 5), 14, content);
  }
}

}  // namespace qb::ui
