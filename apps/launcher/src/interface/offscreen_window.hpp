#pragma once
// A window without a screen: frames are presented into a memory image of the client area, as the
// window would show them (stretched during animations, the fading overlay blended, the parts outside
// the rounded region transparent). Renders for previews and tests.
#include <optional>
#include <vector>

#include "app_state/memory_surface.hpp"
#include "app_state/window.hpp"

namespace qb::ui {

class OffscreenWindow final : public Window {
 public:
  OffscreenWindow(PixelSize size, double scale) : size_(size), scale_(scale) {}

  double scale_factor() const override { return scale_; }
  PixelSize inner_size() const override { return size_; }
  bool is_minimized() const override { return minimized; }
  void set_cursor(CursorKind c) override { cursor = c; }
  void request_redraw() override { ++redraw_requests; }
  void set_ime_cursor_area(const graphics::Rect& area) override { ime_area = area; }
  bool present(const PresentRequest& request) override;
  bool apply_rounded_region(const std::optional<graphics::Rect>& rect) override;

  void resize(PixelSize size) { size_ = size; }
  void set_scale(double s) { scale_ = s; }

  // What the window shows, client-sized; none before the first presented frame.
  const std::optional<MemorySurface>& screen() const { return screen_; }

  bool minimized = false;
  bool refuse_present = false;
  bool refuse_region = false;
  CursorKind cursor = CursorKind::Default;
  int redraw_requests = 0;
  std::optional<graphics::Rect> ime_area;
  std::optional<graphics::Rect> region;  // the shape last set
  std::vector<std::optional<graphics::Rect>> region_calls;
  std::optional<PresentRequest> last_present;

 private:
  PixelSize size_;
  double scale_;
  std::optional<MemorySurface> screen_;
};

// Writes the surface as a PNG file; false when that fails.
bool write_png(const MemorySurface& surface, const char* path);

}  // namespace qb::ui
