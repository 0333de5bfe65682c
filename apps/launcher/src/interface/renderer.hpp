#pragma once
// The frame renderer: rebuilds the interface into the draw list when something changed, rasterises it
// into the frame surface and presents it through the window, scaled by a running window animation and
// with the fading snapshot of the previous screen over it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "graphics/geometry.hpp"
#include "graphics/pixmap.hpp"
#include <memory>
#include "interface/memory_surface.hpp"
#include "util/clock.hpp"

namespace qb::shell {
struct AppState;
}

namespace qb::ui {

using Instant = MonotonicClock::time_point;

enum class AnimationKind : std::uint8_t { Appear, Minimize, HideToTray, ExitApp };

// The durations the shell starts each kind with.
inline constexpr std::chrono::milliseconds kAppearDuration{520};
inline constexpr std::chrono::milliseconds kMinimizeDuration{360};
inline constexpr std::chrono::milliseconds kHideToTrayDuration{360};
inline constexpr std::chrono::milliseconds kExitAppDuration{360};

struct WindowAnimation {
  Instant start;
  std::chrono::nanoseconds duration{0};
  AnimationKind kind = AnimationKind::Appear;
};

// The window's rounded region as last set: the rectangle in client pixels and the scale factor.
struct AppliedRegion {
  graphics::Rect rect;
  double scale = 1.0;
  friend bool operator==(const AppliedRegion&, const AppliedRegion&) = default;
};

// The fade of the previous screen: a copy of the content rows as they were before the change, laid
// over the new screen with a falling opacity. `start` is none until the first rebuilt frame after
// the change starts the clock.
struct ScreenTransition {
  MemorySurface snapshot;
  std::int32_t top = 0;
  std::optional<Instant> start;
};

// The render context and the frame surface, of the client's pixel size.
struct FrameRenderer {
  std::optional<MemorySurface> surface;  // present exactly while a render context exists
  std::uint32_t last_width = 0;          // last client size, physical pixels
  std::uint32_t last_height = 0;
  std::uint64_t frames_built = 0;       // rebuilt frames (the interface built and rasterised)
  std::uint64_t frames_presented = 0;
  // The instant the running animation's region was set for ahead of the coming paint; that frame
  // is shown at the same step.
  std::optional<Instant> region_at;

  bool has_context() const { return surface.has_value(); }
};

// The bottom layer of a frame, rendered once: what it was made for and the picture.
struct BackdropCache {
  std::shared_ptr<const graphics::Pixmap> source;
  std::uint8_t kind = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  double scale = 0;
  std::shared_ptr<const graphics::Pixmap> layer;
};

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
