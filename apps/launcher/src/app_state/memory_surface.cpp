/*
 * Allocates and drops the cairo image behind a frame, accepting only one whose rows have no
 * padding.
 */
#include "app_state/memory_surface.hpp"

namespace qb::ui {

std::optional<MemorySurface> create_memory_surface(std::uint16_t width, std::uint16_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo returns an error surface rather than null on failure, so a refused one is still
  // destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_data(s) == nullptr ||
      cairo_image_surface_get_stride(s) != static_cast<int>(width) * 4) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  return MemorySurface(s, width, height);
}

void release_memory_surface(std::optional<MemorySurface>& surface) { surface.reset(); }

}  // namespace qb::ui
