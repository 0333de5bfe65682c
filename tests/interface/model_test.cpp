// Hit regions, hit testing and the shared button looks.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "graphics/icons.hpp"
#include "interface/model.hpp"

namespace qb::ui {
namespace {

using A = InterfaceAction;

TEST(HitTest, EdgesOverlapsScaleAndThePointerOutside) {
  struct Case {
    double scale;
    double px, py;  // physical pointer
    bool inside;
    ControlId expect;
  };
  const Case cases[] = {
      {1, 10, 10, true, {A::SignIn, 0}},    // left and top edges are inside
      {1, 39.9, 29.9, true, {A::SignIn, 0}},
      {1, 45, 25, true, {A::Install, 0}},   // the later of two overlapping regions wins
      {1, 60, 25, true, {}},                // right edge is outside
      {1, 45, 40, true, {}},                // bottom edge is outside
      {1, 45, 25, false, {}},               // pointer outside the window
      {2, 90, 50, true, {A::Install, 0}},   // physical (90, 50) is logical (45, 25)
      {2, 200, 100, true, {}},
      {1, 5, 100, true, {}},                // a region with an empty visible part is never hit
  };
  for (const Case& c : cases) {
    auto w = test::make_window(c.scale);
    auto& s = w.s();
    s.clip_rect = Rect{0, 0, 1000, 1000};
    record_region(s, Rect{10, 10, 50, 30}, A::SignIn, 0);
    record_region(s, Rect{40, 20, 60, 40}, A::Install, 0);
    s.clip_rect = Rect{0, 0, 1000, 80};
    record_region(s, Rect{0, 90, 20, 120}, A::CloseWindow, 0);
    EXPECT_EQ(s.hit_regions.back().visible.height(), 0);
    s.pointer_inside = c.inside;
    s.pointer_x = static_cast<float>(c.px);
    s.pointer_y = static_cast<float>(c.py);
    EXPECT_EQ(hit_test(s), c.expect) << c.scale << " " << c.px << "," << c.py;
  }
}

// The tint of a push_button_region background: its fill colour's alpha.
float tint(const shell::AppState& s) {
  for (auto it = s.draw_list.commands.rbegin(); it != s.draw_list.commands.rend(); ++it) {
    if (auto* f = std::get_if<graphics::Fill>(&*it)) return std::get<graphics::SolidBrush>(f->brush).color.a;
  }
  return -1;
}

TEST(ButtonRegion, TintByHoverPressAndSelection) {
  struct Case {
    std::uint8_t arg;
    bool selected;
    bool hover;
    ControlId pressed;
    float expect;
  };
  const ControlId press0{A::SelectReleaseChannel, 0};
  const Case cases[] = {
      {0, false, false, {}, 0.04f},     {0, true, false, {}, 0.17f},     {0, false, true, {}, 0.11f},
      {0, false, true, press0, 0.23f},  {1, false, true, press0, 0.11f}, {1, true, true, press0, 0.17f},
      {1, false, false, press0, 0.04f},
  };
  for (const Case& c : cases) {
    auto w = test::make_window();
    auto& s = w.s();
    s.clip_rect = Rect{0, 0, 1200, 710};
    s.pressed_control = c.pressed;
    if (c.hover) test::point_at(s, 20, 20);
    const bool hovered = push_button_region(s, Rect{10, 10, 100, 40}, A::SelectReleaseChannel, c.arg, c.selected);
    EXPECT_EQ(hovered, c.hover);
    EXPECT_FLOAT_EQ(tint(s), c.expect) << int(c.arg) << c.selected << c.hover;
  }
}

TEST(ButtonRegion, FocusRingOnlyOnTheFocusedArgument) {
  for (std::uint8_t focused : {0, 1}) {
    auto w = test::make_window();
    auto& s = w.s();
    s.clip_rect = Rect{0, 0, 1200, 710};
    s.focused_control = {A::SelectReleaseChannel, focused};
    push_button_region(s, Rect{10, 10, 100, 40}, A::SelectReleaseChannel, 0, false);
    EXPECT_EQ(s.draw_list.size(), focused == 0 ? 2u : 1u);
  }
}

TEST(DrawButton, IconCentredWithoutLabelAndPressedInset) {
  auto w = test::make_window();
  auto& s = w.s();
  s.clip_rect = Rect{0, 0, 1200, 710};
  test::point_at(s, 50, 30);
  s.pressed_control = {A::CloseWindow, 0};
  draw_button(s, Rect{20, 10, 80, 50}, A::CloseWindow, 0, "", static_cast<std::uint8_t>(graphics::IconKind::Cross),
              false);
  // Gradient fill of the inset shape, outline, then the cross (its stroke), nothing else.
  ASSERT_EQ(s.draw_list.size(), 3u);
  const auto& body = std::get<graphics::Fill>(s.draw_list.commands[0]);
  const auto bounds = std::get<graphics::BezPath>(body.shape).control_bounds();
  EXPECT_DOUBLE_EQ(bounds.x0, 21.5);
  EXPECT_DOUBLE_EQ(bounds.y1, 48.5);
  const auto& gradient = std::get<graphics::LinearGradient>(body.brush);
  EXPECT_EQ(gradient.start, (graphics::Point{20, 10}));  // the full rectangle, not the inset one
  const auto cross = std::get<graphics::Stroke>(s.draw_list.commands[2]).path.control_bounds();
  EXPECT_DOUBLE_EQ((cross.x0 + cross.x1) / 2, 50);
}

}  // namespace
}  // namespace qb::ui
