#pragma once
// Execution of a draw list into the CPU rasteriser: cairo on a 32-bit ARGB image surface, whose
// pixels in memory are blue, green, red, alpha, rows top to bottom, the order of a Windows DIB.
#include <cairo.h>

#include <cstdint>

#include "graphics/draw_list.hpp"

namespace qb::graphics {

// Replaces the context's current path with the path (a quadratic piece as the same curve in cubic
// form).
void add_path(cairo_t* cr, const BezPath& path);

// Executes the commands in list order into the context (each under its own transform). A list whose
// clips are not all paired is a bug of its builder: before drawing, the program stops through the
// panic hook, in every build. The result is always true.
bool execute_draw_list(cairo_t* cr, const DrawList& list);

// One frame into a whole ARGB32 surface: clears it to the frame background #0B111A under the identity
// transform, executes the list (which checks its clips) and flushes the surface.
bool render_draw_list(cairo_surface_t* surface, const DrawList& list);

// An ARGB32 image surface that owns its pixels (tests, benchmarks, the Linux frame surface).
class FrameSurface {
 public:
  FrameSurface(int width, int height);
  ~FrameSurface();
  FrameSurface(FrameSurface&& other) noexcept;
  FrameSurface& operator=(FrameSurface&&) = delete;
  FrameSurface(const FrameSurface&) = delete;
  FrameSurface& operator=(const FrameSurface&) = delete;

  cairo_surface_t* surface() const { return surface_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  // The four bytes of a pixel as they lie in memory: blue, green, red, alpha.
  const std::uint8_t* pixel(int x, int y) const;
  const std::uint8_t* data() const;

 private:
  cairo_surface_t* surface_;
  int width_;
  int height_;
  int stride_;
};

}  // namespace qb::graphics
