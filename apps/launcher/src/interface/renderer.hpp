#pragma once
// The frame renderer: rebuilds the interface into the draw list when something changed, rasterises it
// into the frame surface and presents it through the window, scaled by a running window animation and
// with the fading snapshot of the previous screen over it.
#include <cstdint>

#include "app_state/frame_state.hpp"

namespace qb::shell {
struct AppState;
}

namespace qb::ui {

// A scale by k about the client centre, then a move down by d.
struct AnimationTransform {
  double k = 1.0;
  double d = 0.0;
  friend bool operator==(const AnimationTransform&, const AnimationTransform&) = default;
};

// The transform of a window animation at progress t (0 to 1) for a client height h.
AnimationTransform animation_transform(AnimationKind kind, double t, double h);

// Progress of an animation at an instant: min(1, elapsed / duration), 0 before its start.
double animation_progress(const WindowAnimation& animation, Instant now);

// The screen fade's overlay opacity 0..255 after `elapsed` seconds.
std::uint8_t fade_alpha(double elapsed_seconds);

// Renders and presents one frame (see the file comment). Skips everything while the window is absent,
// hidden, minimised, occluded or of zero size.
void render_frame(shell::AppState& state);

// Called before a redraw is requested for an animation step: sets the running window animation's
// region for this instant, and the next render_frame shows the frame of the same step. The window
// system fixes what a paint may cover (the shape as it is then) before the renderer runs, so a shape
// set only while rendering would leave the part a growing frame gained cut off until the step after.
// Nothing without an animation or before the first frame.
void prepare_animation_region(shell::AppState& state);

// Before the window is minimised: its region and its frame become the appear animation's first step,
// so that a restore, which plays that animation, shows nothing else before the animation's own
// frames come (the window system shows the window as it was left). Nothing before the first frame.
void prepare_restore_frame(shell::AppState& state);

// Keeps the window's rounded region on the whole client rectangle (none while maximised).
void sync_window_region(shell::AppState& state);

}  // namespace qb::ui
