// The vector icons: which commands each one makes, in which order, and where.
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "graphics/icons.hpp"
#include "graphics/raster.hpp"

namespace qb::graphics {
namespace {

const Color kInk = rgb8(0xCB, 0xD0, 0xE5);

// One command as the table below writes it: "S1.6/2" a stroke of width 1.6 whose path has two pieces,
// "S1.3" a stroke of width 1.3 (a circle or an ellipse), "F" a solid fill.
std::string describe(const DrawCommand& command) {
  if (const auto* fill = std::get_if<Fill>(&command)) {
    // A fill with another kind of brush becomes "F?", which matches no entry of the table and so
    // shows up in the failure text.
    return std::holds_alternative<SolidBrush>(fill->brush) ? "F" : "F?";
  }
  const auto& stroke = std::get<Stroke>(command);
  char width[16];
  std::snprintf(width, sizeof width, "S%.1f", stroke.style.width);
  // The width tells the polyline stroke from the circles, ellipses and boxes, and for those the
  // pieces are not counted. The exact comparison works only while the icons use the same literal
  // 1.6.
  if (stroke.style.width != 1.6) return width;
  int pieces = 0;
  // Each polyline begins with its own MoveTo, so counting these gives the number of pieces, and an
  // empty path gives 0.
  for (const auto& el : stroke.path.elements()) pieces += el.verb == PathVerb::MoveTo;
  return std::string(width) + "/" + std::to_string(pieces);
}

// The defaults put the icon away from the origin and at a scale other than 1, so a forgotten
// offset or transform shows up. The canvas gets no text engine, as the icons draw no text.
DrawList draw(IconKind icon, double cx = 40, double cy = 30, std::optional<double> scale = 1.5) {
  DrawList list;
  Canvas canvas{list, scale};
  draw_icon(canvas, icon, cx, cy, kInk);
  return list;
}

void expect_near(const Rect& a, const Rect& b) {
  EXPECT_NEAR(a.x0, b.x0, 1e-9);
  EXPECT_NEAR(a.y0, b.y0, 1e-9);
  EXPECT_NEAR(a.x1, b.x1, 1e-9);
  EXPECT_NEAR(a.y1, b.y1, 1e-9);
}

TEST(Icons, EachMakesItsElementsInOrderAndStrokesItsPathLast) {
  struct Case {
    IconKind icon;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {IconKind::House, {"S1.6/1"}},
      {IconKind::Globe, {"S1.5", "S1.3", "S1.6/1"}},
      {IconKind::Sliders, {"S1.3", "S1.3", "S1.3", "S1.6/6"}},  // knobs land before the path
      {IconKind::Play, {"S1.6/1"}},
      {IconKind::Person, {"S1.5", "S1.6/1"}},
      {IconKind::Server, {"S1.4", "F", "S1.4", "F", "S1.6/0"}},  // no pieces: an empty last stroke
      {IconKind::Terminal, {"S1.4", "S1.6/2"}},
      {IconKind::Check, {"S1.6/1"}},
      {IconKind::MinimizeBar, {"S1.6/1"}},
      {IconKind::Cross, {"S1.6/2"}},
      {IconKind::Arrow, {"S1.6/1"}},
      {IconKind::Folder, {"S1.6/1"}},
  };
  // Commands are compared as lists of strings, so a mismatch prints the whole sequence and a
  // change of order fails just like a missing element.
  for (const auto& c : cases) {
    const DrawList list = draw(c.icon);
    std::vector<std::string> got;
    for (const auto& command : list.commands) got.push_back(describe(command));
    EXPECT_EQ(got, c.commands) << "icon " << static_cast<int>(c.icon);
  }
}

TEST(Icons, EveryCommandCarriesTheColourAndTheWindowScale) {
  // The kinds are visited by number, so an icon with a value above 11 is left out until this bound
  // is raised.
  for (int i = 0; i <= 11; ++i) {
    for (const std::optional<double> scale : {std::optional<double>{}, std::optional<double>{1.25}}) {
      const DrawList list = draw(static_cast<IconKind>(i), 10, 10, scale);
      for (const auto& command : list.commands) {
        if (const auto* stroke = std::get_if<Stroke>(&command)) {
          EXPECT_EQ(stroke->color, kInk);
          // A canvas without a scale must give the same transform as a scale of 1.
          EXPECT_EQ(stroke->transform, Affine::scale(scale.value_or(1.0)));
          EXPECT_EQ(stroke->style.join, LineJoin::Round);
          EXPECT_EQ(stroke->style.start_cap, LineCap::Round);
        } else {
          const auto& fill = std::get<Fill>(command);
          EXPECT_EQ(std::get<SolidBrush>(fill.brush).color, kInk);
          EXPECT_EQ(fill.transform, Affine::scale(scale.value_or(1.0)));
        }
      }
    }
  }
}

TEST(Icons, PathPiecesAreThePolylinesAroundTheCentre) {
  const DrawList list = draw(IconKind::Play, 40, 30);
  // The polylines are stroked last, so the path is found at the back whatever the icon drew before
  // it. Its coordinates are unscaled, although the list was drawn for a scale of 1.5.
  const auto& path = std::get<Stroke>(list.commands.back()).path;
  // An outlined triangle pointing right, closed by returning to its first point.
  const std::vector<PathElement> expected = {{PathVerb::MoveTo, {Point{36, 23}}},
                                             {PathVerb::LineTo, {Point{47, 30}}},
                                             {PathVerb::LineTo, {Point{36, 37}}},
                                             {PathVerb::LineTo, {Point{36, 23}}}};
  // With the centre at (40, 30) the corners are the offsets (-4, -7), (7, 0) and (-4, 7). There is
  // no Close verb; the outline ends by drawing back to its first point.
  EXPECT_EQ(path.elements(), expected);

  const DrawList cross = draw(IconKind::Cross, 0, 0);
  const auto& pieces = std::get<Stroke>(cross.commands.back()).path.elements();
  // The size is asserted, because the two checks below index into the second stroke of the cross.
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[2], (PathElement{PathVerb::MoveTo, {Point{5, -5}}}));
  EXPECT_EQ(pieces[3], (PathElement{PathVerb::LineTo, {Point{-5, 5}}}));
}

TEST(Icons, TheGlobesEllipseIsUpright) {
  const DrawList list = draw(IconKind::Globe, 40, 30);
  const auto& ellipse = std::get<Stroke>(list.commands[1]).path;
  // The ellipse is 3.4 wide and 8 high from its centre. Swapped radii would still give a valid
  // ellipse lying on its side, which these bounds rule out.
  expect_near(ellipse.control_bounds(), Rect{40 - 3.4, 30 - 8, 40 + 3.4, 30 + 8});
  const auto& circle = std::get<Stroke>(list.commands[0]).path;
  expect_near(circle.control_bounds(), Rect{32, 22, 48, 38});
}

TEST(Icons, SlidersKnobsAndServerDotsSitOnTheirRows) {
  const DrawList sliders = draw(IconKind::Sliders, 0, 0);
  const Point knobs[] = {{3, -6}, {-3, 0}, {2, 6}};
  for (int i = 0; i < 3; ++i) {
    const Point k = knobs[i];
    // Each knob is a circle of radius 2, so its box reaches 2 to each side of its centre. The rows
    // lie at -6, 0 and 6.
    expect_near(std::get<Stroke>(sliders.commands[static_cast<std::size_t>(i)]).path.control_bounds(),
                Rect{k.x - 2, k.y - 2, k.x + 2, k.y + 2});
  }
  const DrawList server = draw(IconKind::Server, 0, 0);
  // The upper box spans -7 to -1, so its middle is at -4. The dot's bounds on the next line are
  // those of a circle of radius 1 around (4, -4), on that middle; the lower pair repeats this
  // around 4.
  expect_near(std::get<Stroke>(server.commands[0]).path.control_bounds(), Rect{-8, -7, 8, -1});
  expect_near(std::get<BezPath>(std::get<Fill>(server.commands[1]).shape).control_bounds(), Rect{3, -5, 5, -3});
  expect_near(std::get<Stroke>(server.commands[2]).path.control_bounds(), Rect{-8, 1, 8, 7});
  expect_near(std::get<BezPath>(std::get<Fill>(server.commands[3]).shape).control_bounds(), Rect{3, 3, 5, 5});
  // The last stroke is still pushed although it has no points, matching the entry "S1.6/0" in the
  // table above.
  EXPECT_TRUE(std::get<Stroke>(server.commands[4]).path.empty());
}

TEST(Icons, ALineOfWidth1Point6AtScale1Point25IsTwoPixelsWide) {
  // MinimizeBar: a horizontal line 2 below the centre, not snapped to whole pixels.
  const DrawList list = draw(IconKind::MinimizeBar, 20, 20, 1.25);
  // At a scale of 1.25 the 50 pixels cover 40 units, so the icon centred at 20 sits in the middle
  // of the frame.
  FrameSurface s(50, 50);
  ASSERT_TRUE(render_draw_list(s.surface(), list));
  double covered = 0;
  // Column 25 is the middle of the line. Each pixel's share of ink is its distance from the
  // background value 0x0B towards the ink's 0xCB, and the sum down the column is the thickness:
  // half of row 26, all of row 27 and half of row 28 make 2.
  for (int y = 0; y < 50; ++y) covered += (s.pixel(25, y)[2] - 0x0B) / (double)(0xCB - 0x0B);
  EXPECT_NEAR(covered, 2.0, 0.03);
  // Its centre lies at (20 + 2) × 1.25 = 27.5, so the band runs from 26.5 to 28.5: row 27 is inside.
  EXPECT_EQ(s.pixel(25, 27)[2], 0xCB);
}

}  // namespace
}  // namespace qb::graphics
