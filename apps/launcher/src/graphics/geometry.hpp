#pragma once
// 2D geometry of the interface: points, rectangles, affine transforms and Bezier paths, in logical
// pixels (origin top-left, y downwards).
#include <array>
#include <cstdint>
#include <vector>

namespace qb::graphics {

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// An axis-aligned rectangle by its corners (x0, y0) top-left and (x1, y1) bottom-right.
struct Rect {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A rectangle with four corner radii.
struct RoundedRect {
  Rect rect;
  double top_left = 0.0;
  double top_right = 0.0;
  double bottom_right = 0.0;
  double bottom_left = 0.0;

  static RoundedRect uniform(Rect r, double radius) { return {r, radius, radius, radius, radius}; }
};

struct Circle {
  Point center;
  double radius = 0.0;
};

struct Line {
  Point p0;
  Point p1;
};

// (a, b, c, d, e, f) maps (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct Affine {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;

  static constexpr Affine identity() { return {}; }
  static constexpr Affine scale(double s) { return {s, 0.0, 0.0, s, 0.0, 0.0}; }
  static constexpr Affine translate(double x, double y) { return {1.0, 0.0, 0.0, 1.0, x, y}; }

  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // The transform that applies `inner` first, then this one.
  Affine then_after(const Affine& inner) const;

  friend bool operator==(const Affine&, const Affine&) = default;
};

// Applies `rhs` first, then `lhs` (the usual matrix product lhs × rhs).
inline Affine operator*(const Affine& lhs, const Affine& rhs) { return lhs.then_after(rhs); }

enum class PathVerb : std::uint8_t { MoveTo, LineTo, QuadTo, CurveTo, Close };

// One path element; MoveTo and LineTo use points[0], QuadTo points[0..1] (control, end), CurveTo
// points[0..2] (two controls, end), Close none.
struct PathElement {
  PathVerb verb = PathVerb::Close;
  std::array<Point, 3> points{};
  friend bool operator==(const PathElement&, const PathElement&) = default;
};

// A Bezier path: pieces that each start with a move.
class BezPath {
 public:
  void move_to(Point p) { elements_.push_back({PathVerb::MoveTo, {p}}); }
  void line_to(Point p) { elements_.push_back({PathVerb::LineTo, {p}}); }
  void quad_to(Point c, Point p) { elements_.push_back({PathVerb::QuadTo, {c, p}}); }
  void curve_to(Point c1, Point c2, Point p) { elements_.push_back({PathVerb::CurveTo, {c1, c2, p}}); }
  void close_path() { elements_.push_back({PathVerb::Close, {}}); }

  const std::vector<PathElement>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }
  std::size_t size() const { return elements_.size(); }

  // The bounding box of every point of the path, control points included (which bound the curves);
  // an all-zero rectangle for the empty path.
  Rect control_bounds() const;

  friend bool operator==(const BezPath&, const BezPath&) = default;

 private:
  std::vector<PathElement> elements_;
};

// Largest distance from the true curve that the approximations below allow, in logical pixels.
inline constexpr double kPathTolerance = 0.1;

// Appends an elliptical arc as cubic segments within `tolerance`: centre, radii, start angle and sweep
// in radians (positive sweeps run clockwise on the screen, since y points down), and a rotation of
// the ellipse's axes. The arc's first point is joined by a line when the path already has a current
// piece and `connect` is set (no line when it is already there), otherwise it starts a new piece.
void append_arc(BezPath& path, Point center, double rx, double ry, double start, double sweep,
                double rotation, bool connect, double tolerance = kPathTolerance);

// The outline of a rounded rectangle: straight sides joined by quarter arcs, clockwise from the end
// of the top-left corner. Radii are clamped to half of the shorter side; zero radii give the plain
// rectangle (four lines).
BezPath rounded_rect_path(const RoundedRect& rr, double tolerance = kPathTolerance);

// A full circle, starting at angle 0 (its rightmost point), clockwise.
BezPath circle_path(const Circle& circle, double tolerance = kPathTolerance);

// A full ellipse with the given radii, its x radius along the direction `rotation`.
BezPath ellipse_path(Point center, double rx, double ry, double rotation,
                     double tolerance = kPathTolerance);

}  // namespace qb::graphics
