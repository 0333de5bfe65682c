#pragma once
// What the frame renderer keeps in the window's state between frames: the running window animation,
// the window's region as last set, the fade of the previous screen, the render context with its frame
// surface, and the frame's bottom layer.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app_state/memory_surface.hpp"
#include "graphics/geometry.hpp"
#include "graphics/pixmap.hpp"
#include "util/clock.hpp"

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

}  // namespace qb::ui
