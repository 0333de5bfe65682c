#pragma once
// What the interface and the renderer need of the window. The shell implements it over the real
// window; tests and tools replace it with an offscreen target.
#include <cstdint>
#include <optional>

#include "graphics/geometry.hpp"

namespace qb::ui {

class MemorySurface;

// The four pointer cursors the interface shows.
enum class CursorKind : std::uint8_t { Default, Pointer, Text, Grabbing };

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// One presented frame: the frame surface stretched onto the destination rectangle (client pixels;
// a plain copy when the sizes are equal), then, when an overlay is given, the overlay surface blended
// at (0, overlay_top) with the constant opacity overlay_alpha / 255.
struct PresentRequest {
  const MemorySurface* frame = nullptr;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  const MemorySurface* overlay = nullptr;
  int overlay_top = 0;
  std::uint8_t overlay_alpha = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  // Physical pixels per logical pixel.
  virtual double scale_factor() const = 0;
  // The client area in physical pixels.
  virtual PixelSize inner_size() const = 0;
  // The system reports the window minimised.
  virtual bool is_minimized() const = 0;
  virtual void set_cursor(CursorKind cursor) = 0;
  virtual void request_redraw() = 0;
  // Where an input method's candidate window goes: a rectangle in logical client pixels.
  virtual void set_ime_cursor_area(const graphics::Rect& area) = 0;
  // Shows a frame; false when it could not be shown (the pixels stay for the next frame).
  virtual bool present(const PresentRequest& request) = 0;
  // Sets the window's rounded shape around the rectangle (client pixels), or removes the shape;
  // true when it was set.
  virtual bool apply_rounded_region(const std::optional<graphics::Rect>& rect) = 0;
};

}  // namespace qb::ui
