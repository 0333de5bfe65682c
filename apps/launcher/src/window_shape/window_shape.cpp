/*
 * Keeps a moving window inside the monitors' work areas and cuts its outline to a rounded
 * rectangle. The geometry rests on one coverage test, which both the edge snapping and the search
 * for a fallback position call for each position they consider. Move messages update a per-window
 * state: a header press marks the coming move, its start records the pointer offset and the work
 * areas, each step turns these into a position, and its end clears them. The steps therefore
 * depend on the start message having arrived first. Sums of coordinates are formed in 64 bits and
 * clamped back to 32.
 */
#include "window_shape/window_shape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <gtk/gtk.h>

namespace qb::window_shape {
namespace {

using i64 = std::int64_t;

// Casting a double outside the int32 range is undefined, so the limits are handled before the
// cast. NaN compares false with everything and would otherwise reach it.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(v);
}

std::int32_t clamp32(i64 v) {
  return std::int32_t(std::clamp<i64>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Cuts the rectangle into vertical slabs at the area edges and walks down each slab from area to
// area. With areas 0..100 × 0..100 and 100..200 × 0..50, a 100 × 80 rectangle at (50, 0) gives
// slabs 50..100 and 100..150; the second is covered only down to 50, so the answer is false.
bool rect_within_work_areas(std::span<const ScreenRect> areas, std::int32_t x, std::int32_t y, std::int32_t width,
                            std::int32_t height) {
  // An empty rectangle has no point that could lie outside, so it fits even when there are no
  // areas; this has to come before the test for those.
  if (width <= 0) return true;
  if (height <= 0) return true;
  if (areas.empty()) return false;
  const i64 x_end = i64(x) + width;
  const i64 y_end = i64(y) + height;
  // Slab borders: the rectangle's left edge and every area edge inside it.
  std::vector<i64> edges{x, x_end};
  for (const auto& a : areas) {
    if (a.left > x && a.left < x_end) edges.push_back(a.left);
    if (a.right > x && a.right < x_end) edges.push_back(a.right);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    // No area edge lies strictly inside a slab, so an area spans its whole width or none of it,
    // and one column decides for the slab.
    const i64 slab_left = edges[i];
    const i64 slab_right = edges[i + 1];
    i64 cur = y;
    while (cur < y_end) {
      i64 reach = cur;
      for (const auto& a : areas) {
        // Bottom is excluded, so an area counts only if it ends below cur. Each pass thus moves
        // down or reports the gap, and the loop ends.
        if (a.left <= slab_left && a.right >= slab_right && a.top <= cur && a.bottom > cur) reach = std::max<i64>(reach, a.bottom);
      }
      if (reach == cur) return false;  // a gap in this slab
      cur = reach;
    }
  }
  return true;
}

std::optional<ScreenPoint> snap_window_position(std::span<const ScreenRect> areas, std::int32_t x, std::int32_t y,
                                                std::int32_t width, std::int32_t height, std::int32_t threshold) {
  if (rect_within_work_areas(areas, x, y, width, height)) {
    // Only outer edges of the union count: one pixel further out must leave the areas, so the
    // seam between two adjoining monitors never snaps. Across first, then down with the snapped x.
    const auto fits = [&](bool across, std::int32_t c) {
      // x is captured by reference, so the vertical tests see the x already snapped.
      return across ? rect_within_work_areas(areas, c, y, width, height) : rect_within_work_areas(areas, x, c, width, height);
    };
    const auto best_along = [&](std::int32_t start, bool across) {
      // One more than the threshold lets the strict comparison accept a distance equal to it. With
      // threshold 0 only the start itself qualifies, and the position stays as proposed.
      i64 best_distance = i64(threshold) + 1;
      std::int32_t best = start;
      for (const auto& a : areas) {
        const std::int32_t near_edge = across ? a.left : a.top;
        // The position at which the window's far side touches the area's far edge. For an area
        // 0..1920 and width 400 it is 1520: a start of 1510 with threshold 14 snaps there, as 1520
        // fits and 1521 does not. With a second area beginning at 1920, 1521 fits too and nothing
        // snaps.
        const std::int32_t far_edge = clamp32(i64(across ? a.right : a.bottom) - (across ? width : height));
        const std::pair<std::int32_t, std::int32_t> candidates[] = {{near_edge, -1}, {far_edge, +1}};
        for (const auto& [candidate, outward] : candidates) {
          const i64 distance = std::abs(i64(start) - candidate);
          if (distance >= best_distance) continue;
          if (fits(across, candidate) && !fits(across, clamp32(i64(candidate) + outward))) {
            best_distance = distance;
            best = candidate;
          }
        }
      }
      return best;
    };
    x = best_along(x, true);
    y = best_along(y, false);
    return ScreenPoint{x, y};
  }

  return fold_snap_candidates(SnapCandidates{areas, ScreenPoint{x, y}, width, height});
}

namespace {

// Candidate k of one axis: the proposed value, then per area its near edge, far edge, near edge − size
// and far edge − size.
std::int32_t axis_candidate(std::span<const ScreenRect> areas, std::size_t k, std::int32_t proposed, std::int32_t size,
                            bool across) {
  if (k == 0) return proposed;
  // Four candidates per area follow the proposed value: k = 6 gives area 1 and case 1, the second
  // area's far edge.
  const ScreenRect& a = areas[(k - 1) / 4];
  const std::int32_t near_edge = across ? a.left : a.top;
  const std::int32_t far_edge = across ? a.right : a.bottom;
  switch ((k - 1) % 4) {
    case 0: return near_edge;
    case 1: return far_edge;
    case 2: return clamp32(i64(near_edge) - size);
    default: return clamp32(i64(far_edge) - size);
  }
}

}  // namespace

// Counts like a two-digit number with y as the fast digit. Two areas give 9 values per axis and 81
// points; no areas leave just the proposed point.
std::optional<ScreenPoint> next_snap_candidate(SnapCandidates& c) {
  const std::size_t per_axis = 1 + 4 * c.areas.size();
  if (c.x_index >= per_axis) return std::nullopt;
  const ScreenPoint point{axis_candidate(c.areas, c.x_index, c.proposed.x, c.width, true),
                          axis_candidate(c.areas, c.y_index, c.proposed.y, c.height, false)};
  if (++c.y_index == per_axis) {
    c.y_index = 0;
    ++c.x_index;
  }
  return point;
}

// The walk advances its own copy, so the caller's indices stay untouched. Squared distances order
// the points without a square root.
std::optional<ScreenPoint> fold_snap_candidates(SnapCandidates candidates) {
  std::optional<ScreenPoint> best;
  i64 best_distance = 0;
  while (const auto point = next_snap_candidate(candidates)) {
    if (!rect_within_work_areas(candidates.areas, point->x, point->y, candidates.width, candidates.height)) continue;
    const i64 dx = i64(point->x) - candidates.proposed.x;
    const i64 dy = i64(point->y) - candidates.proposed.y;
    const i64 distance = dx * dx + dy * dy;
    // Only a strictly nearer one replaces the best: on equal distances the earlier candidate stays.
    if (!best || distance < best_distance) {
      best = point;
      best_distance = distance;
    }
  }
  return best;
}

// Adding 48, half the divisor, rounds to the nearest pixel: at 120 DPI, (1680 + 48) / 96 = 18.
std::int32_t snap_threshold(std::int32_t dpi) { return (14 * std::max(dpi, 1) + 48) / 96; }

RoundedRect rounded_region_rect(double x0, double y0, double x1, double y1, double scale) {
  return RoundedRect{{saturate(std::ceil(x0)), saturate(std::ceil(y0)), saturate(std::floor(x1)), saturate(std::floor(y1))},
                     saturate(std::round(36.0 * scale))};
}

bool apply_rounded_region(GtkWidget* window, std::optional<RegionRect> rect) {
  if (!window || !gtk_widget_get_realized(window)) return false;
  if (!rect) {
    gtk_widget_shape_combine_region(window, nullptr);
    gtk_widget_input_shape_combine_region(window, nullptr);
    return true;
  }
  const double scale = gtk_widget_get_scale_factor(window);
  const RoundedRect r = rounded_region_rect(rect->x0, rect->y0, rect->x1, rect->y1, scale);
  const int width = r.bounds.right - r.bounds.left;
  const int height = r.bounds.bottom - r.bounds.top;
  // Rounding inward can turn a thin rectangle inside out: x from 10.2 to 10.8 becomes 11 to 10, a
  // width of -1.
  if (width <= 0 || height <= 0) return false;
  // The shape is given in the widget's logical pixels; our rectangle is physical (the same at
  // scale 1). A 1-bit mask of the rounded rectangle becomes the region.
  const double to_logical = 1.0 / scale;
  // The mask begins at the widget's origin, not at the rectangle's corner, so the region needs no
  // offset afterwards. A right edge of 1001 at scale 2 needs 501 columns.
  const int mask_w = int(std::ceil(r.bounds.right * to_logical));
  const int mask_h = int(std::ceil(r.bounds.bottom * to_logical));
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> mask(
      cairo_image_surface_create(CAIRO_FORMAT_A1, std::max(mask_w, 1), std::max(mask_h, 1)), cairo_surface_destroy);
  // Cairo reports a failed creation through the surface's status, not through a null pointer.
  if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return false;
  {
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(mask.get()), cairo_destroy);
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    // From here the path is given in physical pixels and cairo scales it to the mask.
    cairo_scale(cr.get(), to_logical, to_logical);
    // The corner value is the ellipse's full width, hence the half. Limiting it to half of each
    // side keeps the arcs from overlapping: corner 36 gives 18, but 10 at a height of 20.
    const double radius = std::min({r.corner / 2.0, width / 2.0, height / 2.0});
    const double l = r.bounds.left, t = r.bounds.top, rt = r.bounds.right, b = r.bounds.bottom;
    cairo_new_path(cr.get());
    if (radius > 0) {
      // Cairo's angles grow clockwise on screen, and each arc is joined to the previous one by a
      // straight line, which draws the sides.
      cairo_arc(cr.get(), rt - radius, t + radius, radius, -G_PI / 2, 0);
      cairo_arc(cr.get(), rt - radius, b - radius, radius, 0, G_PI / 2);
      cairo_arc(cr.get(), l + radius, b - radius, radius, G_PI / 2, G_PI);
      cairo_arc(cr.get(), l + radius, t + radius, radius, G_PI, 3 * G_PI / 2);
      cairo_close_path(cr.get());
    } else {
      cairo_rectangle(cr.get(), l, t, width, height);
    }
    cairo_fill(cr.get());
  }
  cairo_surface_flush(mask.get());
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask.get());
  if (!region) return false;
  gtk_widget_shape_combine_region(window, region);
  // The input shape lets clicks on the cut corners go to whatever lies beneath.
  gtk_widget_input_shape_combine_region(window, region);
  cairo_region_destroy(region);
  return true;
}

namespace {

void collect_monitor_work_area(GdkMonitor* monitor, std::vector<ScreenRect>& areas) {
  if (!monitor) return;  // left out, the others still count
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports logical pixels; the monitor's scale makes them physical, so a width of 1920 at
  // scale 2 becomes 3840.
  areas.push_back({area.x * scale, area.y * scale, (area.x + area.width) * scale, (area.y + area.height) * scale});
}

}  // namespace

std::vector<ScreenRect> collect_work_areas(GtkWidget* window) {
  std::vector<ScreenRect> areas;
  GdkDisplay* display = window ? gtk_widget_get_display(window) : gdk_display_get_default();
  // With no areas, no window of positive size fits anywhere, and a move step then keeps the
  // current position.
  if (!display) return areas;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) collect_monitor_work_area(gdk_display_get_monitor(display, i), areas);
  return areas;
}

WindowShape install_window_shape(bool snapping) {
  WindowShape shape;
  shape.snapping = snapping;
  return shape;
}

std::optional<ScreenRect> window_shape_proc(WindowShape& shape, const ShapeMessage& message) {
  namespace m = shape_message;
  if (std::holds_alternative<m::CaptionPress>(message)) {
    if (shape.snapping) shape.caption_drag = true;
    return std::nullopt;
  }
  // The console window's moves are the system's own.
  if (!shape.snapping) return std::nullopt;
  if (const auto* enter = std::get_if<m::EnterSizeMove>(&message)) {
    shape.drag_offset_valid = false;
    if (shape.caption_drag && enter->cursor && enter->window) {
      shape.drag_offset = {enter->cursor->x - enter->window->left, enter->cursor->y - enter->window->top};
      // Kept at 1 or more because the move steps divide by it.
      shape.drag_dpi = std::max(enter->dpi, 1);
      shape.drag_offset_valid = true;
    }
    // A press counts for one move only, even when the pointer or window could not be read.
    shape.caption_drag = false;
    shape.work_areas = enter->work_areas;
    return std::nullopt;
  }
  if (std::holds_alternative<m::ExitSizeMove>(message)) {
    shape.drag_offset_valid = false;
    shape.work_areas.clear();
    return std::nullopt;
  }
  const auto& step = std::get<m::Moving>(message);
  if (!step.current) return std::nullopt;
  // The size comes from the current rectangle, so a step moves the window without resizing it.
  const std::int32_t width = step.current->right - step.current->left;
  const std::int32_t height = step.current->bottom - step.current->top;
  std::int32_t x = step.proposed.left;
  std::int32_t y = step.proposed.top;
  std::int32_t threshold = 0;
  if (shape.drag_offset_valid && step.cursor) {
    // Scaling the offset keeps the pointer over the same point of the header across monitors of
    // different density.
    const std::int32_t dpi = std::max(step.dpi, 1);
    // An offset of 100 taken at 96 DPI becomes 150 at 144, so a pointer at 1000 puts the left edge
    // at 850. Working from the pointer keeps earlier snaps from adding up.
    x = step.cursor->x - shape.drag_offset.x * dpi / shape.drag_dpi;
    y = step.cursor->y - shape.drag_offset.y * dpi / shape.drag_dpi;
    threshold = snap_threshold(dpi);
  }
  const auto position = snap_window_position(shape.work_areas, x, y, width, height, threshold);
  const ScreenPoint at = position ? *position : ScreenPoint{step.current->left, step.current->top};
  return ScreenRect{at.x, at.y, clamp32(i64(at.x) + width), clamp32(i64(at.y) + height)};
}

}  // namespace qb::window_shape
