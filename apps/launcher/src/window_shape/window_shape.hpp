#pragma once
// The borderless windows' own chrome: the rounded window shape, and the moves of the launcher window,
// which stay inside the monitors' work areas and, dragged by the header, snap to their outer edges.
// The geometry and the move handling are plain code; only apply_rounded_region and
// collect_work_areas touch GTK.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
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

// The work areas of every monitor of the window's display, in screen pixels; collect_monitor_work_area
// adds one monitor's (a monitor whose work area cannot be read is left out).
std::vector<ScreenRect> collect_work_areas(GtkWidget* window);

// What the window system is kept from doing to one window while it moves, and what it is told: the
// state of its moves. The launcher window snaps to the outer edges of the work areas while its header
// is dragged and stays inside them during every other move; the console window moves plainly.
struct WindowShape {
  bool snapping = true;          // the launcher window
  bool caption_drag = false;     // a press on the header starts the coming move
  bool drag_offset_valid = false;
  ScreenPoint drag_offset;       // pointer minus the window's top-left corner, at the drag's start
  std::int32_t drag_dpi = 96;    // the window's DPI at the drag's start, at least 1
  std::vector<ScreenRect> work_areas;  // collected at a move's start, emptied at its end
};

// The moves of a window as the window system reports them.
namespace shape_message {
// A press on the header: the next move is a header drag.
struct CaptionPress {};
// A move begins; what could be read of the pointer and the window then, and every monitor's work area.
struct EnterSizeMove {
  std::optional<ScreenPoint> cursor;
  std::optional<ScreenRect> window;
  std::int32_t dpi = 96;
  std::vector<ScreenRect> work_areas;
};
// A step of the move: where the system would put the window.
struct Moving {
  ScreenRect proposed;
  std::optional<ScreenRect> current;
  std::optional<ScreenPoint> cursor;
  std::int32_t dpi = 96;
};
struct ExitSizeMove {};
}  // namespace shape_message
using ShapeMessage = std::variant<shape_message::CaptionPress, shape_message::EnterSizeMove, shape_message::Moving,
                                  shape_message::ExitSizeMove>;

// Handles one message for the window; for a move step of the launcher window, the rectangle the
// window takes (its current one when no position fits); none: the system's own handling.
std::optional<ScreenRect> window_shape_proc(WindowShape& shape, const ShapeMessage& message);

// The state for a newly created window: snapping for the launcher window, none for the console.
WindowShape install_window_shape(bool snapping);

// The candidate positions that keep a window inside the work areas, in their fixed order: x from the
// proposed x, then each area's left, right, left − width and right − width; for each x, y likewise
// from the proposed y and each area's top, bottom, top − height and bottom − height.
struct SnapCandidates {
  std::span<const ScreenRect> areas;
  ScreenPoint proposed;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t x_index = 0;  // into the x candidates (0: the proposed x, then 4 per area)
  std::size_t y_index = 0;
};
// The next candidate of the walk, none after the last.
std::optional<ScreenPoint> next_snap_candidate(SnapCandidates& candidates);
// The candidate nearest the proposed position at which the window lies inside the areas; on equal
// distances the earlier one; none when none fits.
std::optional<ScreenPoint> fold_snap_candidates(SnapCandidates candidates);

}  // namespace qb::window_shape
