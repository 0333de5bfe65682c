#pragma once
// The frame's pixel memory: a 32-bit image whose bytes are blue, green, red, alpha, rows top to
// bottom, width × 4 bytes per row (the byte order of a Windows DIB section; on Linux a cairo ARGB32
// image surface).
#include <cairo.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace qb::ui {

class MemorySurface {
 public:
  MemorySurface(MemorySurface&& o) noexcept
      : surface_(std::exchange(o.surface_, nullptr)), width_(o.width_), height_(o.height_) {}
  MemorySurface& operator=(MemorySurface&& o) noexcept {
    std::swap(surface_, o.surface_);
    std::swap(width_, o.width_);
    std::swap(height_, o.height_);
    return *this;
  }
  MemorySurface(const MemorySurface&) = delete;
  MemorySurface& operator=(const MemorySurface&) = delete;
  ~MemorySurface() {
    if (surface_) cairo_surface_destroy(surface_);
  }

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  std::uint8_t* pixels() const { return cairo_image_surface_get_data(surface_); }
  // Bytes per row: always width × 4.
  int stride() const { return cairo_image_surface_get_stride(surface_); }
  cairo_surface_t* surface() const { return surface_; }
  const std::uint8_t* pixel(int x, int y) const { return pixels() + y * stride() + x * 4; }

 private:
  friend std::optional<MemorySurface> create_memory_surface(std::uint16_t width, std::uint16_t height);
  MemorySurface(cairo_surface_t* s, std::uint16_t w, std::uint16_t h) : surface_(s), width_(w), height_(h) {}

  cairo_surface_t* surface_;
  std::uint16_t width_;
  std::uint16_t height_;
};

// A new surface of that size, or none when the system refuses one (or a side is 0).
std::optional<MemorySurface> create_memory_surface(std::uint16_t width, std::uint16_t height);

// Releases the surface when there is one.
void release_memory_surface(std::optional<MemorySurface>& surface);

}  // namespace qb::ui
