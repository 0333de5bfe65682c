/*
 * Turns pointer and Tab input into changes of focus, pressed control, cursor and scroll offset,
 * using the regions recorded when the frame was built. A press stores its hit in pressed_control;
 * the scrollbar drag and the cursor choice read it afterwards, so a drag does nothing unless a
 * press on the scrollbar came first. Dragging, relative scrolling and Tab all end in set_scroll,
 * which keeps the offset in range.
 */
#include "interface/input.hpp"

#include <algorithm>

#include "interface/text_field.hpp"
#include "app_state/window.hpp"
#include "app_state/app_state.hpp"

namespace qb::ui {

using shell::AppState;

namespace {

// Asked by both the press and the Tab path before focus_text_field, so the two agree on when the
// field takes typing.
bool field_editable(const AppState& state) {
  return !state.maintenance_busy && !state.folder_move && state.signed_in_player.has_value();
}

void set_scroll(AppState& state, double offset) {
  // A negative max_scroll counts as 0, since std::clamp requires the upper bound not to lie below
  // the lower. With a maximum of 300, a request for 330 stores 300; repeating it changes nothing
  // and asks for no redraw.
  offset = std::clamp(offset, 0.0, std::max(0.0, state.max_scroll));
  if (offset == state.scroll_offset) return;
  state.scroll_offset = offset;
  shell::request_redraw(state);
}

}  // namespace

bool handle_pointer_press(AppState& state) {
  const ControlId hit = hit_test(state);
  state.pressed_control = hit;
  switch (hit.action) {
    case InterfaceAction::FocusServerAddress: {
      // A refused press leaves the focus where it was but still counts as landing on a control, so
      // the function returns true.
      if (!field_editable(state)) break;
      // Read before focus_text_field runs, so Shift counts only if the field was already being
      // edited when the press came.
      const bool was_editing = state.editing;
      state.focused_control = ControlId{InterfaceAction::FocusServerAddress, 0};
      if (!was_editing) focus_text_field(state, false);
      place_caret_by_pointer(state, state.shift_down && was_editing);
      break;
    }
    case InterfaceAction::MemoryLimitSlider:
      state.focused_control = ControlId{InterfaceAction::MemoryLimitSlider, 0};
      commit_text_field(state);
      drag_memory_slider(state);
      break;
    case InterfaceAction::Scrollbar:
      if (state.pointer_inside && state.scrollbar) {
        double x = 0;
        double y = 0;
        pointer_logical(state, x, y);
        const Rect& thumb = state.scrollbar->thumb;
        // Remembers where the thumb was grabbed: pressed 10 below its top, it stays 10 below the
        // pointer's hold and does not jump. A press on the bare track uses half the thumb height,
        // which centres the thumb on the pointer as far as the track allows.
        state.scrollbar_grab_offset = rect_contains(thumb, x, y) ? y - thumb.y0 : thumb.height() / 2;
        drag_scrollbar(state);
      }
      break;
    case InterfaceAction::None: commit_text_field(state); break;
    // Other controls only become pressed_control here; none of their actions runs on the press.
    default: break;
  }
  shell::request_redraw(state);
  return !hit.is_none();
}

void update_hover_cursor(AppState& state) {
  if (!state.window) return;
  CursorKind cursor;
  if (state.animation) {
    // The scrollbar keeps the grabbing cursor even when the pointer slips off it, because this
    // test comes before hit_test. The slider shows it only while the pointer is still over the
    // slider.
    cursor = CursorKind::Default;
  } else if (state.pressed_control.is(InterfaceAction::Scrollbar)) {
    cursor = CursorKind::Grabbing;
  } else {
    const ControlId hit = hit_test(state);
    if (hit.is(InterfaceAction::FocusServerAddress)) {
      cursor = CursorKind::Text;
    } else if (hit.is(InterfaceAction::MemoryLimitSlider) && state.pressed_control.is(InterfaceAction::MemoryLimitSlider)) {
      cursor = CursorKind::Grabbing;
    } else if (hit.is_none()) {
      cursor = CursorKind::Default;
    } else {
      cursor = CursorKind::Pointer;
    }
  }
  state.window->set_cursor(cursor);
}

void drag_scrollbar(AppState& state) {
  if (!state.pressed_control.is(InterfaceAction::Scrollbar) || !state.pointer_inside || !state.scrollbar) return;
  const auto& bar = *state.scrollbar;
  // The thumb can move by the track height less its own. With a track of 400 from y0 = 0, a thumb
  // of 100, a grab offset of 10 and a maximum of 900, a pointer at 160 gives t = 0.5 and an offset
  // of 450. A thumb that fills the track leaves no travel, so the division is skipped and the
  // target is 0.
  const double travel = bar.track.height() - bar.thumb.height();
  double target = 0;
  if (travel > 0) {
    const double y = static_cast<double>(state.pointer_y) / state.scale_factor();
    const double t = std::clamp((y - state.scrollbar_grab_offset - bar.track.y0) / travel, 0.0, 1.0);
    target = t * state.max_scroll;
  }
  set_scroll(state, target);
}

void scroll_by(AppState& state, double amount) { set_scroll(state, state.scroll_offset + amount); }

void move_keyboard_focus(AppState& state) {
  struct Target {
    ControlId control;
    Rect rect;
  };
  std::vector<Target> targets;
  for (const HitRegion& region : state.hit_regions) {
    if (region.action == InterfaceAction::Scrollbar) continue;
    const ControlId c = region.control();
    // A control recorded more than once is a single Tab stop and keeps its first rectangle. Stops
    // follow recording order and include controls clipped out of view.
    if (std::any_of(targets.begin(), targets.end(), [&](const Target& t) { return t.control.same(c); })) continue;
    targets.push_back({c, region.rect});
  }
  if (targets.empty()) return;
  const auto current = std::find_if(targets.begin(), targets.end(),
                                    [&](const Target& t) { return t.control.same(state.focused_control); });
  std::size_t next;
  const std::size_t n = targets.size();
  if (current == targets.end()) {
    next = state.shift_down ? n - 1 : 0;
  } else {
    const std::size_t i = static_cast<std::size_t>(current - targets.begin());
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: with n = 5
    // and i = 0, Shift+Tab goes to 4.
    next = state.shift_down ? (i + n - 1) % n : (i + 1) % n;
  }
  const Target target = targets[next];
  commit_text_field(state);
  state.focused_control = target.control;
  // Typing into the field is refused where a press on it is (maintenance running, the data folder
  // moving, no session): Tab then only puts the focus there.
  if (target.control.is(InterfaceAction::FocusServerAddress) && field_editable(state)) focus_text_field(state, true);

  const auto a = static_cast<std::uint8_t>(target.control.action);
  // Compares numeric enum values, so the ranges below depend on the declaration order of
  // InterfaceAction; moving or inserting an action can change which controls scroll into view.
  const auto in = [&](InterfaceAction lo, InterfaceAction hi) {
    return a >= static_cast<std::uint8_t>(lo) && a <= static_cast<std::uint8_t>(hi);
  };
  const bool settings = state.screen == Screen::Settings;
  const bool content_action = target.control.is(InterfaceAction::OpenProfile) ||
                              target.control.is(InterfaceAction::EditServerAddress) ||
                              target.control.is(InterfaceAction::SignOut) ||
                              target.control.is(InterfaceAction::SetSkinModel) ||
                              target.control.is(InterfaceAction::UseDefaultSkin);
  double offset = state.scroll_offset;
  if (settings && (target.control.is(InterfaceAction::FocusServerAddress) ||
                   target.control.is(InterfaceAction::ResetSettings) ||
                   in(InterfaceAction::ToggleTrayIcon, InterfaceAction::CreateDesktopShortcut) ||
                   in(InterfaceAction::CheckLauncherUpdate, InterfaceAction::MemoryLimitSlider))) {
    const Rect& v = state.settings_viewport;
    // The top edge is checked first, so a control taller than the viewport is aligned by its top.
    // With a viewport from 100 to 500, a control at 520 to 560 adds 66 and ends at 494, 6 inside
    // the edge.
    if (target.rect.y0 < v.y0 + 6) {
      offset += target.rect.y0 - v.y0 - 6;
    } else if (target.rect.y1 > v.y1 - 6) {
      offset += target.rect.y1 - v.y1 + 6;
    }
  } else if (content_action || (!settings && target.control.is(InterfaceAction::FocusServerAddress))) {
    const double height = static_cast<double>(state.window ? state.window->inner_size().height : state.window_height) /
                          state.scale_factor();
    // Outside the settings viewport the visible band runs from 74 to 108 above the window's
    // bottom, in logical units. At height 800 the limit is 692, so a control ending at 712 adds 30
    // and comes to rest at 682.
    const double bottom = height - 108;
    if (target.rect.y0 < 74) {
      offset += target.rect.y0 - 74 - 10;
    } else if (target.rect.y1 > bottom) {
      offset += target.rect.y1 - bottom + 10;
    }
  }
  set_scroll(state, offset);
  // The focus look moves with the focus.
  shell::request_redraw(state);
}

}  // namespace qb::ui
