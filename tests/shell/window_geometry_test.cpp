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
  namespace m = shape_message;
  // A header drag started at 96 DPI with the pointer 100 px into the header, now on a 144 DPI monitor.
  WindowShape shape = install_window_shape(true);
  const ScreenRect window{400, 300, 1600, 1010};
  window_shape_proc(shape, m::CaptionPress{});
  window_shape_proc(shape, m::EnterSizeMove{ScreenPoint{500, 330}, window, 96, {{0, 0, 4000, 2000}}});
  EXPECT_EQ(window_shape_proc(shape, m::Moving{window, window, ScreenPoint{1000, 500}, 144}),
            (ScreenRect{850, 455, 2050, 1165}));
  // Near the left edge the drag snaps to it.
  EXPECT_EQ(window_shape_proc(shape, m::Moving{window, window, ScreenPoint{108, 500}, 96}),
            (ScreenRect{0, 470, 1200, 1180}));
  window_shape_proc(shape, m::ExitSizeMove{});
  EXPECT_TRUE(shape.work_areas.empty());
  EXPECT_FALSE(shape.drag_offset_valid);
}

// Every other move of the launcher window (the window manager's own, from the keyboard) keeps the
// window inside the work areas without snapping; the console window's moves are the system's.
TEST(WindowGeometry, MovesWithoutAHeaderPressStayInsideAndConsoleMovesArePlain) {
  namespace m = shape_message;
  const std::vector<ScreenRect> above_the_panel{{0, 0, 1280, 760}};
  const ScreenRect window{40, 45, 1240, 755};
  struct Case {
    const char* what;
    ScreenRect proposed;
    std::optional<ScreenRect> expected;
  } cases[] = {
      {"under the panel: back above it", {40, 300, 1240, 1010}, ScreenRect{40, 50, 1240, 760}},
      {"8 px from the left edge: no snap", {8, 45, 1208, 755}, ScreenRect{8, 45, 1208, 755}},
      {"off the right edge: back inside", {200, 20, 1400, 730}, ScreenRect{80, 20, 1280, 730}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WindowShape launcher = install_window_shape(true);
    window_shape_proc(launcher, m::EnterSizeMove{ScreenPoint{300, 60}, window, 96, above_the_panel});
    EXPECT_EQ(window_shape_proc(launcher, m::Moving{c.proposed, c.proposed, ScreenPoint{300, 900}, 96}), c.expected);

    WindowShape console = install_window_shape(false);
    window_shape_proc(console, m::CaptionPress{});
    window_shape_proc(console, m::EnterSizeMove{ScreenPoint{300, 60}, window, 96, above_the_panel});
    EXPECT_EQ(window_shape_proc(console, m::Moving{c.proposed, c.proposed, ScreenPoint{300, 900}, 96}), std::nullopt);
  }
  // A window that fits nowhere stays where it is.
  WindowShape launcher = install_window_shape(true);
  window_shape_proc(launcher, m::EnterSizeMove{std::nullopt, window, 96, {{0, 0, 800, 600}}});
  EXPECT_EQ(window_shape_proc(launcher, m::Moving{{0, 100, 1200, 810}, window, std::nullopt, 96}), window);
}

// The keep-inside candidates come in their fixed order: x outer, y inner, each starting with the
// proposed value, then per area near edge, far edge, near − size and far − size.
TEST(WindowGeometry, SnapCandidatesComeInTheirOrder) {
  const std::vector<ScreenRect> areas{{0, 0, 100, 80}};
  SnapCandidates candidates{areas, ScreenPoint{7, 9}, 30, 20};
  std::vector<ScreenPoint> seen;
  while (const auto c = next_snap_candidate(candidates)) seen.push_back(*c);
  ASSERT_EQ(seen.size(), 25u);
  EXPECT_EQ(seen[0], (ScreenPoint{7, 9}));
  EXPECT_EQ(seen[1], (ScreenPoint{7, 0}));
  EXPECT_EQ(seen[4], (ScreenPoint{7, 60}));
  EXPECT_EQ(seen[5], (ScreenPoint{0, 9}));
  EXPECT_EQ(seen[24], (ScreenPoint{70, 60}));
  // Proposed in the gap between two areas: 70 (the first area's right edge − width) and 200 (the
  // second's left edge) are equally near; the earlier in the order wins.
  const std::vector<ScreenRect> two{{0, 0, 100, 40}, {200, 0, 300, 40}};
  EXPECT_EQ(fold_snap_candidates(SnapCandidates{two, ScreenPoint{135, 10}, 30, 20}), (ScreenPoint{70, 10}));
}

TEST(WindowGeometry, RoundedRegionRoundsInward) {
  EXPECT_EQ(rounded_region_rect(0.5, 0.5, 99.5, 99.5, 1.0), (RoundedRect{{1, 1, 99, 99}, 36}));
  EXPECT_EQ(rounded_region_rect(0.5, 0.5, 99.5, 99.5, 1.5).corner, 54);
  EXPECT_EQ(rounded_region_rect(std::nan(""), 0, 1e12, 10, 1.0).bounds, (ScreenRect{0, 0, 2147483647, 10}));
}

}  // namespace
}  // namespace qb::window_shape
