// The draw list's pushers and the paths they build.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "graphics/draw_list.hpp"

namespace qb::graphics {
namespace {

const Color kWhite{1, 1, 1, 1};

// A wrong count is reported but does not stop the test. An empty list then throws from at, and a
// command of another type throws from std::get, so neither goes unnoticed. The reference points
// into the list, which must outlive it and must not grow while it is in use.
template <class T>
const T& only_command(const DrawList& list) {
  EXPECT_EQ(list.size(), 1u);
  return std::get<T>(list.commands.at(0));
}

// Coordinates that went through arithmetic are compared with a tolerance for rounding, far below
// anything visible.
void expect_near(const Rect& a, const Rect& b) {
  EXPECT_NEAR(a.x0, b.x0, 1e-9);
  EXPECT_NEAR(a.y0, b.y0, 1e-9);
  EXPECT_NEAR(a.x1, b.x1, 1e-9);
  EXPECT_NEAR(a.y1, b.y1, 1e-9);
}

// Reduces a path to its sequence of verbs, so a test can check the structure apart from the
// coordinates.
std::vector<PathVerb> verbs(const BezPath& path) {
  std::vector<PathVerb> out;
  for (const auto& el : path.elements()) out.push_back(el.verb);
  return out;
}

// Largest distance from the circle of any point sampled along the path's curves.
double max_radial_error(const BezPath& path, Point c, double r) {
  // Each cubic is evaluated at 51 evenly spaced parameters, both ends included. Straight segments
  // are not measured; they only move the current point.
  double worst = 0;
  Point current{};
  for (const auto& el : path.elements()) {
    if (el.verb == PathVerb::CurveTo) {
      for (int i = 0; i <= 50; ++i) {
        const double t = i / 50.0, u = 1 - t;
        // These are the Bernstein weights of a cubic: at t = 0.5 the four points count 1/8, 3/8,
        // 3/8 and 1/8. The first point is not stored in the element but is the end of the one
        // before, hence the tracking in current.
        const Point p{u * u * u * current.x + 3 * u * u * t * el.points[0].x + 3 * u * t * t * el.points[1].x +
                          t * t * t * el.points[2].x,
                      u * u * u * current.y + 3 * u * u * t * el.points[0].y + 3 * u * t * t * el.points[1].y +
                          t * t * t * el.points[2].y};
        worst = std::max(worst, std::abs(std::hypot(p.x - c.x, p.y - c.y) - r));
      }
      current = el.points[2];
    } else if (el.verb != PathVerb::Close) {
      // MoveTo and LineTo carry one point, which becomes the start of the next curve. Close is
      // skipped because it brings no point to read.
      current = el.points[0];
    }
  }
  return worst;
}

TEST(Pushers, CarryTheIdentityWithoutAWindowAndTheWindowScaleWithOne) {
  for (const std::optional<double> scale : {std::optional<double>{}, std::optional<double>{1.5}}) {
    DrawList list;
    Canvas canvas{list, scale};
    push_shape_stroke(canvas, RoundedRect::uniform({1, 2, 30, 20}, 4), 1.0, kWhite);
    push_line_stroke(canvas, {{0, 0}, {10, 10}}, 1.0, kWhite);
    push_circle_stroke(canvas, {{5, 5}, 3}, 1.0, kWhite);
    push_gradient_fill(canvas, RoundedRect::uniform({0, 0, 10, 10}, 2), 0, 0, 10, 0, kWhite, kWhite);
    ASSERT_EQ(list.size(), 4u);
    // A scale of 1.5 must appear on the diagonal with no translation, so a point (10, 10) lands on
    // (15, 15). Without a scale the coordinates pass through unchanged.
    const Affine expected = scale ? Affine{1.5, 0, 0, 1.5, 0, 0} : Affine::identity();
    for (const auto& command : list.commands) {
      // The four pushers make strokes and fills. Both carry a transform, but it has to be read
      // through the type the command really holds, as std::get throws on the wrong one.
      const Affine& t = std::holds_alternative<Stroke>(command) ? std::get<Stroke>(command).transform
                                                               : std::get<Fill>(command).transform;
      EXPECT_EQ(t, expected);
    }
  }
}

TEST(Pushers, StrokesUseTheInterfaceStyleWithTheGivenWidthAndColour) {
  DrawList list;
  Canvas canvas{list, 2.0};
  const Color c{0.2f, 0.4f, 0.6f, 0.8f};
  push_line_stroke(canvas, {{1, 2}, {3, 4}}, 1.25, c);
  const auto& stroke = only_command<Stroke>(list);
  EXPECT_EQ(stroke.color, c);
  // The width stays 1.25 although the canvas scale is 2: scaling is left to the transform, and
  // multiplying here too would apply it twice.
  EXPECT_EQ(stroke.style.width, 1.25);
  EXPECT_EQ(stroke.style.join, LineJoin::Round);
  EXPECT_EQ(stroke.style.start_cap, LineCap::Round);
  EXPECT_EQ(stroke.style.end_cap, LineCap::Round);
  EXPECT_EQ(stroke.style.miter_limit, 4.0);
  EXPECT_TRUE(stroke.style.dash_pattern.empty());
  EXPECT_EQ(stroke.style.dash_offset, 0.0);
  // A line is a two-element path: move to p0, line to p1.
  ASSERT_EQ(stroke.path.size(), 2u);
  EXPECT_EQ(stroke.path.elements()[0], (PathElement{PathVerb::MoveTo, {Point{1, 2}}}));
  EXPECT_EQ(stroke.path.elements()[1], (PathElement{PathVerb::LineTo, {Point{3, 4}}}));
}

TEST(Pushers, ARoundedRectangleWithZeroRadiiIsAPlainRectangle) {
  DrawList list;
  Canvas canvas{list, std::nullopt};
  push_shape_stroke(canvas, RoundedRect::uniform({2, 3, 12, 9}, 0), 1, kWhite);
  const auto& path = only_command<Stroke>(list).path;
  // The fourth LineTo returns to the starting point before Close, so the outline has five points
  // for four corners. No CurveTo may appear, not even one of zero size.
  EXPECT_EQ(verbs(path), (std::vector{PathVerb::MoveTo, PathVerb::LineTo, PathVerb::LineTo, PathVerb::LineTo,
                                      PathVerb::LineTo, PathVerb::Close}));
  std::vector<Point> corners;
  for (const auto& el : path.elements()) {
    if (el.verb != PathVerb::Close) corners.push_back(el.points[0]);
  }
  // The order runs from the top left along the top edge, then down the right side and back, with y
  // growing downwards.
  EXPECT_EQ(corners, (std::vector<Point>{{2, 3}, {12, 3}, {12, 9}, {2, 9}, {2, 3}}));
}

TEST(Pushers, RoundedCornersAreQuarterArcsWithinTheTolerance) {
  // The third radius is 0, and that corner shows below as two LineTo verbs in a row. The largest
  // radius, 30, is exactly half the shorter side of 60 and so is not clamped.
  const RoundedRect rr{{0, 0, 100, 60}, 10, 20, 0, 30};
  const BezPath path = rounded_rect_path(rr);
  // Three rounded corners, one arc each; the square one is just the meeting of two sides.
  EXPECT_EQ(verbs(path), (std::vector{PathVerb::MoveTo, PathVerb::LineTo, PathVerb::CurveTo, PathVerb::LineTo,
                                      PathVerb::LineTo, PathVerb::CurveTo, PathVerb::LineTo, PathVerb::CurveTo,
                                      PathVerb::Close}));
  // Control bounds include the curves' control points. For a quarter arc these lie on the sides of
  // the rectangle, so the box must match it exactly and not bulge out.
  expect_near(path.control_bounds(), Rect{0, 0, 100, 60});
  // Radii beyond half the shorter side are clamped to it: a pill.
  const BezPath pill = rounded_rect_path(RoundedRect::uniform({0, 0, 100, 20}, 50));
  expect_near(pill.control_bounds(), Rect{0, 0, 100, 20});
  // Half of the height 20 is 10, so the radius 50 becomes 10 and the path starts at x = 0 + 10 on
  // the top edge, where the first corner ends.
  EXPECT_EQ(pill.elements().front().points[0], (Point{10, 0}));
}

TEST(Pushers, CirclesAreFourQuarterArcs) {
  for (const double radius : {1.0, 2.0, 8.0, 40.0}) {
    DrawList list;
    Canvas canvas{list, std::nullopt};
    push_circle_stroke(canvas, {{50, 40}, radius}, 1.5, kWhite);
    const auto& stroke = only_command<Stroke>(list);
    EXPECT_EQ(verbs(stroke.path), (std::vector{PathVerb::MoveTo, PathVerb::CurveTo, PathVerb::CurveTo,
                                               PathVerb::CurveTo, PathVerb::CurveTo, PathVerb::Close}))
        << radius;
    // The path starts at the rightmost point of the circle, one radius from the centre at the same
    // height.
    EXPECT_EQ(stroke.path.elements()[0].points[0], (Point{50 + radius, 40}));
    // The error is measured in the path's own units, before any transform.
    EXPECT_LT(max_radial_error(stroke.path, {50, 40}, radius), kPathTolerance);
    EXPECT_EQ(stroke.style.width, 1.5);
  }
  // A circle too large for four cubics within the tolerance gets more of them, still within it.
  const BezPath big = circle_path({{0, 0}, 1000});
  // Six elements are the four-arc form: one MoveTo, four CurveTo and one Close. With a fixed
  // number of arcs the error grows in proportion to the radius, so at 1000 the path has to be
  // split further.
  EXPECT_GT(big.size(), 6u);
  EXPECT_LT(max_radial_error(big, {0, 0}, 1000), kPathTolerance);
}

TEST(Pushers, GradientFillIsTheRoundedOutlineWithATwoStopGradient) {
  DrawList list;
  Canvas canvas{list, 1.25};
  const Color a{1, 0, 0, 1}, b{0, 0, 1, 0.5f};
  // The gradient's end at y = 40 lies outside the shape, which is 30 high. It must be stored as
  // given, since the two points define the colour line and not the filled area.
  push_gradient_fill(canvas, RoundedRect::uniform({0, 0, 80, 30}, 8), 1, 2, 3, 40, a, b);
  const auto& fill = only_command<Fill>(list);
  const auto& path = std::get<BezPath>(fill.shape);
  expect_near(path.control_bounds(), Rect{0, 0, 80, 30});
  const auto& g = std::get<LinearGradient>(fill.brush);
  EXPECT_EQ(g.start, (Point{1, 2}));
  EXPECT_EQ(g.end, (Point{3, 40}));
  EXPECT_EQ(g.stops, (std::vector{a, b}));
  // The scale sits in the transform alone; outline and gradient points keep their unscaled values,
  // so both are scaled together.
  EXPECT_EQ(fill.transform, Affine::scale(1.25));
}

TEST(DrawList, ClipBalance) {
  struct Case {
    std::vector<int> ops;  // 1 push, -1 pop, 0 another command
    bool balanced;
  };
  // Comparing the number of pushes and pops is not enough: {-1, 1} sums to zero but pops before
  // anything was pushed, so it is unbalanced. The depth may not fall below zero at any step and
  // must end at zero.
  const Case cases[] = {
      {{}, true},          {{0, 0}, true},       {{1, 0, -1}, true},   {{1, 1, -1, 0, -1}, true},
      {{1}, false},        {{-1}, false},        {{1, -1, -1}, false}, {{-1, 1}, false},
      {{1, 1, -1}, false},
  };
  for (const auto& c : cases) {
    DrawList list;
    for (const int op : c.ops) {
      if (op == 1) list.push(PushClip{Rect{0, 0, 1, 1}, {}});
      else if (op == -1) list.push(PopClip{});
      else list.push(Fill{Rect{0, 0, 1, 1}, SolidBrush{kWhite}, {}});
    }
    // The failing sequence is printed, because the table's rows have no names.
    EXPECT_EQ(clips_balanced(list), c.balanced) << ::testing::PrintToString(c.ops);
  }
}

TEST(DrawList, ClearingKeepsTheCapacity) {
  DrawList list;
  // Pushing does not check the balance, so unmatched pops can serve as filler. Three hundred of
  // them make the vector grow beyond a small first allocation.
  for (int i = 0; i < 300; ++i) list.push(PopClip{});
  const auto capacity = list.commands.capacity();
  list.clear();
  EXPECT_TRUE(list.empty());
  // Keeping the storage lets a list that is cleared and refilled avoid allocating again until it
  // exceeds its earlier size.
  EXPECT_EQ(list.commands.capacity(), capacity);
}

}  // namespace
}  // namespace qb::graphics
