/*
 * Composes each accepted frame in a client-sized cairo surface: clear, frame scaled into the
 * request's rectangle, overlay, then a cut along the stored region. apply_rounded_region only
 * stores that region, so it must run before the present it is meant to shape. Both calls fail when
 * their refusal flag is set, and a refused region leaves the previous one in force.
 */
#include "interface/offscreen_window.hpp"

#include <cmath>

#include "graphics/geometry.hpp"
#include "graphics/raster.hpp"

namespace qb::ui {

bool OffscreenWindow::present(const PresentRequest& request) {
  if (refuse_present || request.frame == nullptr) return false;
  // Copies the request's pointers, not pixels, so frame and overlay can be read through it only
  // while their surfaces live.
  last_present = request;
  const auto w = static_cast<std::uint16_t>(size_.width);
  const auto h = static_cast<std::uint16_t>(size_.height);
  if (!screen_ || screen_->width() != w || screen_->height() != h) screen_ = create_memory_surface(w, h);
  if (!screen_) return false;
  cairo_t* cr = cairo_create(screen_->surface());
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  const MemorySurface& frame = *request.frame;
  cairo_save(cr);
  cairo_rectangle(cr, request.x, request.y, request.width, request.height);
  cairo_clip(cr);
  cairo_translate(cr, request.x, request.y);
  cairo_scale(cr, static_cast<double>(request.width) / frame.width(), static_cast<double>(request.height) / frame.height());
  cairo_set_source_surface(cr, frame.surface(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  if (request.overlay != nullptr && request.overlay_alpha != 0) {
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, request.overlay->surface(), 0, request.overlay_top);
    cairo_paint_with_alpha(cr, request.overlay_alpha / 255.0);
  }
  if (region) {
    // Outside the rounded shape the desktop shows through.
    const double radius = std::round(36 * scale_) / 2;
    const graphics::BezPath shape = graphics::rounded_rect_path(graphics::RoundedRect::uniform(
        graphics::Rect{std::floor(region->x0), std::floor(region->y0), std::ceil(region->x1), std::ceil(region->y1)},
        radius));
    graphics::add_path(cr, shape);
    cairo_rectangle(cr, 0, 0, w, h);
    // Inside the shape the path and the full rectangle overlap, so even-odd filling skips it and
    // clears only the outside.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(screen_->surface());
  return true;
}

bool OffscreenWindow::apply_rounded_region(const std::optional<graphics::Rect>& rect) {
  // Recorded before the refusal check, so refused calls are listed too.
  region_calls.push_back(rect);
  if (refuse_region) return false;
  region = rect;
  return true;
}

bool write_png(const MemorySurface& surface, const char* path) {
  return cairo_surface_write_to_png(surface.surface(), path) == CAIRO_STATUS_SUCCESS;
}

}  // namespace qb::ui
