#include "graphics/icons.hpp"

#include <algorithm>
#include <initializer_list>
#include <numbers>

namespace qb::graphics {

namespace {

constexpr double kPathWidth = 1.6;
constexpr double kBoxWidth = 1.4;
constexpr double kEllipseWidth = 1.3;

// The elements of one icon, on a grid around its centre.
class IconBuilder {
 public:
  IconBuilder(Canvas& canvas, double cx, double cy, Color color)
      : canvas_(canvas), cx_(cx), cy_(cy), color_(color) {}

  // A polyline piece of the icon's one path.
  void piece(std::initializer_list<Point> points) {
    bool first = true;
    for (const Point p : points) {
      const Point at = grid(p);
      if (first) {
        path_.move_to(at);
        first = false;
      } else {
        path_.line_to(at);
      }
    }
  }

  void circle(Point c, double radius, double width) {
    push_circle_stroke(canvas_, {grid(c), radius}, width, color_);
  }

  void box(Point a, Point b, double radius) {
    const Rect r{cx_ + a.x, cy_ + a.y, cx_ + b.x, cy_ + b.y};
    const double corner = std::min(radius, std::min(r.width(), r.height()) / 2.0);
    push_shape_stroke(canvas_, RoundedRect::uniform(r, corner), kBoxWidth, color_);
  }

  void ellipse(Point c, double rx, double ry, double rotation) {
    canvas_.draw_list.push(Stroke{ellipse_path(grid(c), rx, ry, rotation),
                                  StrokeStyle::interface_line(kEllipseWidth), canvas_.transform(), color_});
  }

  void dot(Point c) {
    canvas_.draw_list.push(Fill{circle_path({grid(c), 1.0}), SolidBrush{color_}, canvas_.transform()});
  }

  void finish() {
    canvas_.draw_list.push(
        Stroke{std::move(path_), StrokeStyle::interface_line(kPathWidth), canvas_.transform(), color_});
  }

 private:
  Point grid(Point p) const { return {cx_ + p.x, cy_ + p.y}; }

  Canvas& canvas_;
  double cx_;
  double cy_;
  Color color_;
  BezPath path_;
};

}  // namespace

void draw_icon(Canvas& canvas, IconKind icon, double cx, double cy, Color color) {
  IconBuilder b(canvas, cx, cy, color);
  switch (icon) {
    case IconKind::House:
      b.piece({{-8, -1}, {0, -8}, {8, -1}, {6, -1}, {6, 7}, {-6, 7}, {-6, -1}, {-8, -1}});
      break;
    case IconKind::Globe:
      b.circle({0, 0}, 8, 1.5);
      b.ellipse({0, 0}, 8, 3.4, std::numbers::pi / 2.0);
      b.piece({{-8, 0}, {8, 0}});
      break;
    case IconKind::Sliders:
      // Each row's knob is pushed once its line pieces are in the path; the gaps leave room for it.
      b.piece({{-8, -6}, {1, -6}});
      b.piece({{5, -6}, {8, -6}});
      b.circle({3, -6}, 2, 1.3);
      b.piece({{-8, 0}, {-5, 0}});
      b.piece({{-1, 0}, {8, 0}});
      b.circle({-3, 0}, 2, 1.3);
      b.piece({{-8, 6}, {0, 6}});
      b.piece({{4, 6}, {8, 6}});
      b.circle({2, 6}, 2, 1.3);
      break;
    case IconKind::Play:
      b.piece({{-4, -7}, {7, 0}, {-4, 7}, {-4, -7}});
      break;
    case IconKind::Person:
      b.circle({0, -4}, 3.5, 1.5);
      b.piece({{-7, 8}, {-6, 4}, {-3, 2}, {3, 2}, {6, 4}, {7, 8}});
      break;
    case IconKind::Server:
      b.box({-8, -7}, {8, -1}, 2);
      b.dot({4, -4});
      b.box({-8, 1}, {8, 7}, 2);
      b.dot({4, 4});
      break;
    case IconKind::Terminal:
      b.box({-9, -7}, {9, 7}, 2.5);
      b.piece({{-5, -3}, {-2, 0}, {-5, 3}});
      b.piece({{1, 3}, {5, 3}});
      break;
    case IconKind::Check:
      b.piece({{-6, 0}, {-2, 4}, {7, -5}});
      break;
    case IconKind::MinimizeBar:
      b.piece({{-6, 2}, {6, 2}});
      break;
    case IconKind::Cross:
      b.piece({{-5, -5}, {5, 5}});
      b.piece({{5, -5}, {-5, 5}});
      break;
    case IconKind::Arrow:
      b.piece({{-7, 0}, {6, 0}, {1, -5}, {6, 0}, {1, 5}});
      break;
    case IconKind::Folder:
      b.piece({{-8, 7}, {-8, -6}, {-2, -6}, {0, -3}, {8, -3}, {8, 7}, {-8, 7}});
      break;
  }
  b.finish();
}

}  // namespace qb::graphics
