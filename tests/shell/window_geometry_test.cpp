// Snapping, keeping inside the work areas and the rounded region's rectangle.
#include <gtest/gtest.h>

#include <cmath>

#include "window_shape/window_shape.hpp"

namespace qb::window_shape {
namespace {

const std::vector<ScreenRect> kOneMonitor{{0, 0, 1920, 1040}};
// Two monitors side by side, the right one with a taller work area.
const std::vector<ScreenRect> kTwoMonitors{{0, 0, 1920, 1040}, {1920, 0, 3840, 1080}};

TEST(WindowGeometry, CoverageOfWorkAreas) {
  struct Case {
    std::vector<ScreenRect> areas;
    std::int32_t x, y, w, h;
    bool inside;
  } cases[] = {
      {kOneMonitor, 0, 0, 1920, 1040, true},
      {kOneMonitor, 1, 0, 1920, 1040, false},          // right edge excluded
      {kOneMonitor, 100, 500, 600, 541, false},        // one row below the taskbar line
      {kTwoMonitors, 1800, 100, 300, 500, true},       // across the seam
      {kTwoMonitors, 1800, 1000, 300, 60, false},      // the left monitor ends at 1040
      {{}, 0, 0, 10, 0, true},                         // no height: always inside
      {{}, 0, 0, 10, 10, false},
      {kOneMonitor, 5000, 5000, 0, 10, true},          // no width: always inside
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rect_within_work_areas(c.areas, c.x, c.y, c.w, c.h), c.inside) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST(WindowGeometry, SnapAndKeepInside) {
  struct Case {
    const char* what;
    std::vector<ScreenRect> areas;
    std::int32_t x, y, w, h, threshold;
    std::optional<ScreenPoint> expected;
  } cases[] = {
      {"10 px from the left edge snaps", kOneMonitor, 10, 300, 1200, 710, 14, ScreenPoint{0, 300}},
      {"15 px does not", kOneMonitor, 15, 300, 1200, 710, 14, ScreenPoint{15, 300}},
      {"right and bottom edges", kOneMonitor, 712, 322, 1200, 710, 14, ScreenPoint{720, 330}},
      {"threshold 0 never snaps", kOneMonitor, 3, 3, 1200, 710, 0, ScreenPoint{3, 3}},
      {"the seam between monitors does not snap", kTwoMonitors, 1925, 100, 800, 500, 14, ScreenPoint{1925, 100}},
      {"the outer left edge does", kTwoMonitors, 8, 100, 800, 500, 14, ScreenPoint{0, 100}},
      {"below the taskbar: nearest position inside", kOneMonitor, 300, 400, 1200, 710, 14, ScreenPoint{300, 330}},
      {"larger than every work area: no position", kOneMonitor, 0, 0, 2000, 710, 14, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snap_window_position(c.areas, c.x, c.y, c.w, c.h, c.threshold), c.expected) << c.what;
  }
}

TEST(WindowGeometry, ThresholdAndDragAcrossDensities) {
  EXPECT_EQ(snap_threshold(96), 14);
  EXPECT_EQ(snap_threshold(144), 21);
  EXPECT_EQ(snap_threshold(192), 28);
  EXPECT_EQ(snap_threshold(0), 0);  // 0 DPI counts as 1
  // A drag started at 96 DPI with the pointer 100 px into the header, now on a 144 DPI monitor.
  HeaderDrag drag{{100, 30}, 96, true, {{0, 0, 4000, 2000}}};
  EXPECT_EQ(drag_step(drag, 1000, 500, 1200, 710, 144), (ScreenPoint{850, 455}));
  drag.snapping = false;
  EXPECT_EQ(drag_step(drag, 105, 500, 1200, 710, 96), (ScreenPoint{5, 470}));
}

TEST(WindowGeometry, RoundedRegionRoundsInward) {
  EXPECT_EQ(rounded_region_rect(0.5, 0.5, 99.5, 99.5, 1.0), (RoundedRect{{1, 1, 99, 99}, 36}));
  EXPECT_EQ(rounded_region_rect(0.5, 0.5, 99.5, 99.5, 1.5).corner, 54);
  EXPECT_EQ(rounded_region_rect(std::nan(""), 0, 1e12, 10, 1.0).bounds, (ScreenRect{0, 0, 2147483647, 10}));
}

}  // namespace
}  // namespace qb::window_shape
