/*
 * Turns raw RGBA bytes, or a cairo surface drawn elsewhere, into a read-only image that frames
 * share through a shared_ptr. Both factories check the size, work out whether the picture is
 * opaque and hand the surface to the private constructor. From then on the Pixmap owns the surface
 * and its destructor releases it. Refusal is an error from from_rgba and a null pointer from
 * adopt.
 */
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
  // A side from 32768 to 65535 passes the check above and is refused here: cairo then returns an
  // error surface, not null, and that too has to be destroyed.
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
      // The added 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 =
      // 100. At alpha 255 the channel comes out unchanged.
      auto premul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (premul(src[0]) << 16) | (premul(src[1]) << 8) | premul(src[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return std::shared_ptr<const Pixmap>(new Pixmap(surface, static_cast<std::uint16_t>(width),
                                                  static_cast<std::uint16_t>(height), opaque));
}

std::shared_ptr<const Pixmap> Pixmap::adopt(cairo_surface_t* surface) {
  if (surface == nullptr) return nullptr;
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  // Ownership passes even on refusal: the surface is destroyed here, so the caller must not touch
  // it again.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || w <= 0 || h <= 0 || w > 32767 || h > 32767) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
  return std::shared_ptr<const Pixmap>(
      new Pixmap(surface, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), opaque));
}

Pixmap::~Pixmap() { cairo_surface_destroy(surface_); }

}  // namespace qb::graphics
