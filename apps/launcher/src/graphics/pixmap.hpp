#pragma once
// A decoded image in the rasteriser's own pixel form, made once and shared by every frame that draws
// it (the embedded pictures, the skin face preview).
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <span>

#include "util/result.hpp"

namespace qb::graphics {

class Pixmap {
 public:
  // From 8-bit straight-alpha RGBA rows, top to bottom. Width and height are 16-bit values (and at
  // most 32767, the largest image side of the rasteriser) and the bytes must hold exactly
  // width × height pixels; otherwise "Недопустимый размер PNG".
  static Result<std::shared_ptr<const Pixmap>> from_rgba(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> rgba);

  // Takes over an image surface the caller drew (RGB24 for an opaque picture, else ARGB32); none when
  // the surface is unusable or larger than a picture may be.
  static std::shared_ptr<const Pixmap> adopt(cairo_surface_t* surface);

  ~Pixmap();
  Pixmap(const Pixmap&) = delete;
  Pixmap& operator=(const Pixmap&) = delete;

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  // Every pixel has alpha 255 (the surface is then an RGB24 one, which paints faster).
  bool opaque() const { return opaque_; }
  cairo_surface_t* surface() const { return surface_; }

 private:
  Pixmap(cairo_surface_t* surface, std::uint16_t w, std::uint16_t h, bool opaque)
      : surface_(surface), width_(w), height_(h), opaque_(opaque) {}

  cairo_surface_t* surface_;
  std::uint16_t width_;
  std::uint16_t height_;
  bool opaque_;
};

}  // namespace qb::graphics
