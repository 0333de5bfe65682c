#include "graphics/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qb::graphics {

Affine Affine::then_after(const Affine& in) const {
  return {a * in.a + c * in.b,     b * in.a + d * in.b,     a * in.c + c * in.d,
          b * in.c + d * in.d,     a * in.e + c * in.f + e, b * in.e + d * in.f + f};
}

Rect BezPath::control_bounds() const {
  Rect r{};
  bool first = true;
  for (const auto& el : elements_) {
    int n = 0;
    switch (el.verb) {
      case PathVerb::MoveTo:
      case PathVerb::LineTo: n = 1; break;
      case PathVerb::QuadTo: n = 2; break;
      case PathVerb::CurveTo: n = 3; break;
      case PathVerb::Close: n = 0; break;
    }
    for (int i = 0; i < n; ++i) {
      const Point p = el.points[static_cast<std::size_t>(i)];
      if (first) {
        r = {p.x, p.y, p.x, p.y};
        first = false;
      } else {
        r.x0 = std::min(r.x0, p.x);
        r.y0 = std::min(r.y0, p.y);
        r.x1 = std::max(r.x1, p.x);
        r.y1 = std::max(r.y1, p.y);
      }
    }
  }
  return r;
}

namespace {

// Upper bound of the radial error of one cubic segment approximating a unit-circle arc of angle phi
// with the usual control length 4/3·tan(phi/4).
double unit_arc_error(double phi) {
  const double s = std::sin(phi / 4.0);
  const double c = std::cos(phi / 4.0);
  return (4.0 / 27.0) * std::pow(s, 6) / (c * c);
}

int arc_segments(double radius, double sweep, double tolerance) {
  const double turns = std::abs(sweep) / (std::numbers::pi / 2.0);
  int n = std::max(1, static_cast<int>(std::ceil(turns - 1e-9)));
  while (n < 1024 && radius * unit_arc_error(std::abs(sweep) / n) > tolerance) ++n;
  return n;
}

}  // namespace

void append_arc(BezPath& path, Point center, double rx, double ry, double start, double sweep,
                double rotation, bool connect, double tolerance) {
  const double cr = std::cos(rotation);
  const double sr = std::sin(rotation);
  auto map = [&](double ux, double uy) {
    return Point{center.x + cr * ux - sr * uy, center.y + sr * ux + cr * uy};
  };
  auto at = [&](double t) { return map(rx * std::cos(t), ry * std::sin(t)); };
  auto tangent = [&](double t) {  // derivative, without the centre's translation
    const Point p = map(-rx * std::sin(t), ry * std::cos(t));
    return Point{p.x - center.x, p.y - center.y};
  };

  const Point first = at(start);
  const auto& els = path.elements();
  if (connect && !els.empty() && els.back().verb != PathVerb::Close) {
    const auto& last = els.back();
    const Point here = last.verb == PathVerb::CurveTo  ? last.points[2]
                       : last.verb == PathVerb::QuadTo ? last.points[1]
                                                       : last.points[0];
    if (std::abs(here.x - first.x) > 1e-9 || std::abs(here.y - first.y) > 1e-9) path.line_to(first);
  } else {
    path.move_to(first);
  }
  if (sweep == 0.0 || (rx == 0.0 && ry == 0.0)) return;

  const int n = arc_segments(std::max(std::abs(rx), std::abs(ry)), sweep, tolerance);
  const double step = sweep / n;
  const double k = 4.0 / 3.0 * std::tan(step / 4.0);
  double t0 = start;
  for (int i = 0; i < n; ++i) {
    const double t1 = (i + 1 == n) ? start + sweep : t0 + step;
    const Point p0 = at(t0);
    const Point p1 = at(t1);
    const Point d0 = tangent(t0);
    const Point d1 = tangent(t1);
    path.curve_to({p0.x + k * d0.x, p0.y + k * d0.y}, {p1.x - k * d1.x, p1.y - k * d1.y}, p1);
    t0 = t1;
  }
}

BezPath rounded_rect_path(const RoundedRect& rr, double tolerance) {
  const Rect r{std::min(rr.rect.x0, rr.rect.x1), std::min(rr.rect.y0, rr.rect.y1),
               std::max(rr.rect.x0, rr.rect.x1), std::max(rr.rect.y0, rr.rect.y1)};
  const double limit = std::min(r.width(), r.height()) / 2.0;
  auto clamp = [&](double v) { return std::clamp(std::abs(v), 0.0, limit); };
  const double tl = clamp(rr.top_left);
  const double tr = clamp(rr.top_right);
  const double br = clamp(rr.bottom_right);
  const double bl = clamp(rr.bottom_left);
  constexpr double q = std::numbers::pi / 2.0;

  BezPath path;
  path.move_to({r.x0 + tl, r.y0});
  path.line_to({r.x1 - tr, r.y0});
  if (tr > 0.0) append_arc(path, {r.x1 - tr, r.y0 + tr}, tr, tr, -q, q, 0.0, true, tolerance);
  path.line_to({r.x1, r.y1 - br});
  if (br > 0.0) append_arc(path, {r.x1 - br, r.y1 - br}, br, br, 0.0, q, 0.0, true, tolerance);
  path.line_to({r.x0 + bl, r.y1});
  if (bl > 0.0) append_arc(path, {r.x0 + bl, r.y1 - bl}, bl, bl, q, q, 0.0, true, tolerance);
  path.line_to({r.x0, r.y0 + tl});
  if (tl > 0.0) append_arc(path, {r.x0 + tl, r.y0 + tl}, tl, tl, 2.0 * q, q, 0.0, true, tolerance);
  path.close_path();
  return path;
}

BezPath circle_path(const Circle& circle, double tolerance) {
  return ellipse_path(circle.center, circle.radius, circle.radius, 0.0, tolerance);
}

BezPath ellipse_path(Point center, double rx, double ry, double rotation, double tolerance) {
  BezPath path;
  append_arc(path, center, rx, ry, 0.0, 2.0 * std::numbers::pi, rotation, false, tolerance);
  path.close_path();
  return path;
}

}  // namespace qb::graphics
