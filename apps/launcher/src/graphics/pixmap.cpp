#include "graphics/pixmap.hpp"

#include <cstring>
#include <limits>

namespace qb::graphics {

Result<std::shared_ptr<const Pixmap>> Pixmap::from_rgba(std::uint32_t width, std::uint32_t height,
                                                       std::span<const std::uint8_t> rgba) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint16_t>::max();
  if (width == 0 || height == 0 || width > kMax || height > kMax ||
      rgba.size() != std::size_t{width} * height * 4) {
    return fail("Недопустимый размер PNG");
  }
  bool opaque = true;
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 255) {
      opaque = false;
      break;
    }
  }
  const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  cairo_surface_t* surface = cairo_image_surface_create(format, static_cast<int>(width),
                                                        static_cast<int>(height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return fail("Недопустимый размер PNG");
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  // The rasteriser's pixels are native-endian 32-bit words 0xAARRGGBB with premultiplied alpha.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rgba.data() + std::size_t{y} * width * 4;
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (std::uint32_t x = 0; x < width; ++x, src += 4) {
      const std::uint32_t a = src[3];
      auto premul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (premul(src[0]) << 16) | (premul(src[1]) << 8) | premul(src[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return std::shared_ptr<const Pixmap>(new Pixmap(surface, static_cast<std::uint16_t>(width),
                                                  static_cast<std::uint16_t>(height), opaque));
}

std::shared_ptr<const Pixmap> Pixmap::resampled(const Pixmap& source, std::uint16_t width, std::uint16_t height,
                                                const double placement[6]) {
  if (width == 0 || height == 0) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(source.opaque() ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                        width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_matrix_t m;
  cairo_matrix_init(&m, placement[0], placement[1], placement[2], placement[3], placement[4], placement[5]);
  cairo_set_matrix(cr, &m);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source.surface());
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  cairo_set_source(cr, pattern);
  cairo_pattern_destroy(pattern);
  cairo_rectangle(cr, 0, 0, source.width(), source.height());
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return std::shared_ptr<const Pixmap>(new Pixmap(surface, width, height, source.opaque()));
}

Pixmap::~Pixmap() { cairo_surface_destroy(surface_); }

}  // namespace qb::graphics
