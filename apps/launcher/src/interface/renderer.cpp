// Rendering and presenting frames, window animations, the rounded window region and screen fades.
#include "interface/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "graphics/raster.hpp"
#include "interface/input.hpp"
#include "interface/screens.hpp"
#include "interface/shell_calls.hpp"
#include "interface/text_field.hpp"
#include "app_state/window.hpp"
#include "app_state/app_state.hpp"

namespace qb::ui {

using shell::AppState;

namespace {

// The fade-half preview scene advances its clock by 110 ms, half of this value, so a change here
// moves that scene off the middle.
constexpr double kFadeSeconds = 0.22;

// Converting a NaN or an out-of-range double to int is undefined behaviour, so NaN becomes 0 and
// the rest is clamped first.
int clamp_i32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                     static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

bool window_shown(const AppState& state) {
  return state.window && !state.hidden && !state.minimised && !state.occluded && !state.window->is_minimized();
}

// The region call, recorded on success.
void apply_region(AppState& state, const std::optional<graphics::Rect>& rect) {
  if (!state.window) return;
  const double s = state.scale_factor();
  if (rect) {
    // The scale is compared as well as the rectangle, because the shape can depend on it:
    // OffscreenWindow derives its corner radius from the scale.
    if (state.applied_region && state.applied_region->rect == *rect && state.applied_region->scale == s) return;
  } else if (!state.applied_region) {
    return;
  }
  // After a refusal applied_region keeps its old value, so the next call with this rectangle tries
  // again instead of being skipped.
  if (state.window->apply_rounded_region(rect)) {
    state.applied_region = rect ? std::optional(AppliedRegion{*rect, s}) : std::nullopt;
  }
}

// The window's region set to the visible rectangle of a frame under the transform.
void apply_transform_region(AppState& state, const AnimationTransform& transform) {
  const double w = state.renderer.last_width;
  const double h = state.renderer.last_height;
  const double cx = w / 2;
  const double cy = h / 2;
  // Scaling is about the window's centre, followed by the shift d. At the end of Minimize in a
  // 1200 × 710 window, k = 0.13 and d = 284, so the rectangle runs from (522, 592.85) to (678,
  // 685.15).
  const double left = cx - transform.k * cx;
  const double top = cy - transform.k * cy + transform.d;
  const double right = transform.k * w + left;
  const double bottom = transform.k * h + top;
  graphics::Rect visible;
  visible.x0 = std::max(0.0, left);
  visible.y0 = std::max(0.0, top);
  // The lower bounds keep the rectangle from turning inside out when the frame has left the
  // window; it becomes empty instead.
  visible.x1 = std::max(visible.x0, std::min(w, right));
  visible.y1 = std::max(visible.y0, std::min(h, bottom));
  apply_region(state, visible);
}

// The running animation's transform at `at`, with the window's region set to the visible rectangle.
AnimationTransform apply_animation_region(AppState& state, Instant at) {
  const AnimationTransform transform =
      animation_transform(state.animation->kind, animation_progress(*state.animation, at), state.renderer.last_height);
  apply_transform_region(state, transform);
  return transform;
}

// Shows the frame surface under the transform, with the screen fade over it.
void present_frame(AppState& state, const AnimationTransform& transform) {
  FrameRenderer& r = state.renderer;
  if (!r.surface) return;
  PresentRequest request;
  request.frame = &*r.surface;
  // The transition has no start until the new screen has been built. Until then the surface still
  // shows the old screen and needs no overlay.
  if (state.transition && state.transition->start) {
    const double elapsed = std::chrono::duration<double>(state.now() - *state.transition->start).count();
    const std::uint8_t alpha = fade_alpha(elapsed);
    if (alpha != 0) {
      request.overlay = &state.transition->snapshot;
      request.overlay_top = state.transition->top;
      request.overlay_alpha = alpha;
    }
  }
  const double sw = r.surface->width();
  const double sh = r.surface->height();
  const double cx = static_cast<double>(r.last_width) / 2;
  const double cy = static_cast<double>(r.last_height) / 2;
  const double left = transform.k * 0 + cx - transform.k * cx;
  const double top = transform.k * 0 + cy - transform.k * cy + transform.d;
  const double right = transform.k * sw + cx - transform.k * cx;
  const double bottom = transform.k * sh + cy - transform.k * cy + transform.d;
  // Rounds outwards so that partly covered pixels belong to the frame, and keeps each side at
  // least one pixel long.
  request.x = clamp_i32(std::floor(left));
  request.y = clamp_i32(std::floor(top));
  request.width = std::max(1, clamp_i32(std::ceil(right) - request.x));
  request.height = std::max(1, clamp_i32(std::ceil(bottom) - request.y));
  if (state.window->present(request)) ++r.frames_presented;
}

}  // namespace

// Returns the scale k about the centre and the downward shift d for progress t; h is the window
// height in the same pixels as d.
AnimationTransform animation_transform(AnimationKind kind, double t, double h) {
  t = std::clamp(t, 0.0, 1.0);
  switch (kind) {
    case AnimationKind::Appear: {
      // The divisor is the curve's own value at t = 1, 1 - 9·exp(-8), so the scale ends at exactly
      // 1 and the last step does not jump.
      const double eased = (1 - (1 + 8 * t) * std::exp(-8 * t)) / 0.9969808363488774;
      return {0.79 + 0.21 * std::min(1.0, std::max(0.0, eased)), 0.0};
    }
    case AnimationKind::Minimize:
    case AnimationKind::HideToTray: {
      // Smoothstep: slow at both ends. At t = 0.5, u is 0.5, so the window is at 0.565 of its size
      // and 0.2 of its height lower.
      const double u = t * t * (3 - 2 * t);
      return {1 - 0.87 * u, 0.4 * u * h};
    }
    case AnimationKind::ExitApp: return {1 - 0.89 * t * t, 0.0};
  }
  return {};
}

double animation_progress(const WindowAnimation& animation, Instant now) {
  // A start later than now counts as no progress.
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - animation.start).count());
  const double duration = std::chrono::duration<double>(animation.duration).count();
  // Also avoids a division by zero: an animation without length is already finished.
  if (duration <= 0) return 1.0;
  return std::min(1.0, elapsed / duration);
}

std::uint8_t fade_alpha(double elapsed_seconds) {
  // Opacity of the old screen's snapshot: 255 at the start, 128 after 0.11 s, 0 from 0.22 s on.
  const double p = std::min(1.0, std::max(0.0, elapsed_seconds) / kFadeSeconds);
  const double u = p * p * (3 - 2 * p);
  return static_cast<std::uint8_t>(std::clamp(std::round(255 * (1 - u)), 0.0, 255.0));
}

void sync_window_region(AppState& state) {
  const auto w = state.renderer.last_width;
  const auto h = state.renderer.last_height;
  if (w == 0 || h == 0 || !state.window) return;
  // A maximised window gets no region, which removes a rounded shape set earlier.
  if (state.maximised) return apply_region(state, std::nullopt);
  apply_region(state, graphics::Rect{0, 0, static_cast<double>(w), static_cast<double>(h)});
}

void prepare_animation_region(AppState& state) {
  FrameRenderer& r = state.renderer;
  r.region_at.reset();
  if (!state.animation || !window_shown(state) || !r.surface) return;
  const PixelSize size = state.window->inner_size();
  // A frame of another size is rebuilt first and sets its region itself.
  if (size.width != r.last_width || size.height != r.last_height) return;
  const Instant at = state.now();
  apply_animation_region(state, at);
  // Remembered so that render_frame computes the same animation step instead of reading a later
  // time.
  r.region_at = at;
}

// Rebuilds the frame surface only when needed, then sets the region and presents. A hidden or
// zero-sized window returns early and leaves the dirty flag set for a later call.
void render_frame(AppState& state) {
  if (!window_shown(state)) return;
  const PixelSize size = state.window->inner_size();
  if (size.width == 0 || size.height == 0) return;
  FrameRenderer& r = state.renderer;
  // Stored before anything else because the region and present helpers take the window size from
  // here.
  r.last_width = size.width;
  r.last_height = size.height;
  const auto cw = static_cast<std::uint16_t>(std::min<std::uint32_t>(size.width, 65535));
  const auto ch = static_cast<std::uint16_t>(std::min<std::uint32_t>(size.height, 65535));
  const bool same_size = r.surface && r.surface->width() == cw && r.surface->height() == ch;
  bool rebuild = false;
  bool recreate = false;
  if (same_size) {
    // A running animation only stretches the existing picture. The dirty flag stays set meanwhile,
    // so the rebuild happens on the first frame after it.
    rebuild = !state.animation && state.dirty;
  } else {
    rebuild = recreate = true;
  }
  if (rebuild) {
    const double s = state.scale_factor();
    state.draw_list.clear();
    // The interface is laid out in logical pixels: 1800 physical pixels at scale 1.5 give a width
    // of 1200.
    build_interface(state, static_cast<double>(size.width) / s, static_cast<double>(size.height) / s);
    if (recreate) {
      r.surface.reset();
      // The snapshot was cut from the surface of the old size and would not fit the new one, so
      // the fade is dropped.
      state.transition.reset();
      r.surface = create_memory_surface(cw, ch);
    }
    if (r.surface) {
      graphics::render_draw_list(r.surface->surface(), state.draw_list);
      ++r.frames_built;
    }
    state.dirty = false;
    // The fade starts counting after the new screen is built, so a slow build does not use up part
    // of it.
    if (state.transition && !state.transition->start) state.transition->start = state.now();
    // For the same reason Appear begins with its first finished picture.
    if (recreate && state.animation && state.animation->kind == AnimationKind::Appear) {
      state.animation->start = state.now();
    }
  }

  // The window transform of a running animation, at the instant its region was set for before this
  // paint when that happened, so the shape and the frame shown are of one step.
  AnimationTransform transform;
  if (!state.animation) {
    sync_window_region(state);
  } else {
    transform = apply_animation_region(state, r.region_at.value_or(state.now()));
  }
  // Valid for one paint only; a later frame must use its own time.
  r.region_at.reset();
  present_frame(state, transform);
}

// Shows the last built frame at the first step of Appear, scale 0.79, without rebuilding it.
// Unlike render_frame it does not require the window to be shown.
void prepare_restore_frame(AppState& state) {
  const FrameRenderer& r = state.renderer;
  if (!state.window || !r.surface || r.last_width == 0 || r.last_height == 0) return;
  const AnimationTransform first = animation_transform(AnimationKind::Appear, 0.0, r.last_height);
  apply_transform_region(state, first);
  present_frame(state, first);
}

void switch_screen(AppState& state, Screen screen) {
  if (state.screen == screen) return;
  // A pending save must be committed before the form is overwritten with the applied settings
  // below, or those edits would be lost.
  if (state.settings_save_at) commit_settings(state);
  state.transition.reset();
  const FrameRenderer& r = state.renderer;
  // The fade needs a finished picture of the old screen that is on view; otherwise the screen
  // changes at once.
  if (!state.console_mode && !state.animation && window_shown(state) && r.surface) {
    const double s = state.scale_factor();
    // Only the band from 74 logical pixels below the top to 108 above the bottom fades. At height
    // 710 and scale 1 that is rows 74 to 602, 528 rows.
    const int bottom = clamp_i32(std::ceil(static_cast<double>(r.last_height) - 108 * s));
    const int top = clamp_i32(std::floor(74 * s));
    const int height = r.surface->height();
    const int top2 = top < 0 ? 0 : std::min(top, height);
    const int bottom2 = std::min(bottom, height);
    const int rows = bottom2 - top2;
    // In a very low window the band is empty, and the switch goes without a fade.
    if (rows >= 1) {
      if (auto snapshot = create_memory_surface(r.surface->width(), static_cast<std::uint16_t>(rows))) {
        // Cairo must finish its pending drawing before the pixels are read directly, and must be
        // told afterwards that the snapshot's pixels changed.
        cairo_surface_flush(r.surface->surface());
        // One copy is enough because the snapshot has the surface's full width and so the same row
        // stride.
        std::memcpy(snapshot->pixels(), r.surface->pixels() + static_cast<std::ptrdiff_t>(top2) * r.surface->stride(),
                    static_cast<std::size_t>(rows) * static_cast<std::size_t>(r.surface->stride()));
        cairo_surface_mark_dirty(snapshot->surface());
        state.transition = ScreenTransition{std::move(*snapshot), top2, std::nullopt};
        state.redraw_tick_at.reset();
      }
    }
  }
  state.screen = screen;
  state.scroll_offset = 0;
  state.focused_control = ControlId{InterfaceAction::ShowScreen, static_cast<std::uint8_t>(screen)};
  commit_text_field(state);
  if (screen == Screen::Profile || screen == Screen::Settings) {
    // These screens open with the settings in force: edits that were not applied and their error
    // are discarded.
    state.settings_form = state.applied_settings;
    state.settings_error.clear();
  }
  if (screen == Screen::Console) {
    poll_game_log(state);
    state.scroll_offset = std::numeric_limits<double>::max();
  }
}

}  // namespace qb::ui
