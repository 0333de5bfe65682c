#pragma once
// The borderless windows' own chrome: the rounded window shape, and the header drag of the launcher
// window, which keeps the window inside the monitors' work areas and snaps it to their outer edges.
// The geometry is plain code; only apply_rounded_region and the drag glue touch GTK.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace qb::window_shape {

// A rectangle in screen pixels: left and top included, right and bottom excluded.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// True when every point of [x, x + width) × [y, y + height) lies in at least one area.
bool rect_within_work_areas(std::span<const ScreenRect> areas, std::int32_t x, std::int32_t y, std::int32_t width,
                            std::int32_t height);

// Where a window proposed at (x, y) goes: inside the areas it snaps to an outer edge within
// threshold px; outside them it takes the nearest candidate position that fits; none when no
// position fits (the window then stays where it is).
std::optional<ScreenPoint> snap_window_position(std::span<const ScreenRect> areas, std::int32_t x, std::int32_t y,
                                                std::int32_t width, std::int32_t height, std::int32_t threshold);

// Snap distance for a window DPI: 14 px at 96 DPI, 21 at 144, 28 at 192.
std::int32_t snap_threshold(std::int32_t dpi);

// The rounded rectangle of a client rectangle: rounded inward (ceil of the first corner, floor of the
// second, each saturated to 32 bits, NaN as 0), with the corner ellipse round(36 × scale) px.
struct RoundedRect {
  ScreenRect bounds;
  std::int32_t corner = 0;
  bool operator==(const RoundedRect&) const = default;
};
RoundedRect rounded_region_rect(double x0, double y0, double x1, double y1, double scale);

// The client rectangle (physical px, x0, y0, x1, y1) whose rounded shape the window takes.
struct RegionRect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  bool operator==(const RegionRect&) const = default;
};

// Sets the rounded rectangle as the window's shape, or removes the shape with none. False when the
// widget has no realised native window or the shape cannot be made.
bool apply_rounded_region(GtkWidget* window, std::optional<RegionRect> rect);

// The work areas of every monitor of the window's display, in screen pixels.
std::vector<ScreenRect> collect_work_areas(GtkWidget* window);

// One header drag of a window: the pointer offset at its start and the work areas, collected once.
struct HeaderDrag {
  ScreenPoint offset;        // pointer minus the window's top-left corner, at the start
  std::int32_t start_dpi = 96;
  bool snapping = true;
  std::vector<ScreenRect> work_areas;
};

// The window's position for the pointer at (pointer_x, pointer_y) during the drag; none: stay.
std::optional<ScreenPoint> drag_step(const HeaderDrag& drag, std::int32_t pointer_x, std::int32_t pointer_y,
                                     std::int32_t width, std::int32_t height, std::int32_t dpi);

}  // namespace qb::window_shape
