#include "graphics/draw_list.hpp"

namespace qb::graphics {

bool clips_balanced(const DrawList& list) {
  std::size_t depth = 0;
  for (const auto& command : list.commands) {
    if (std::holds_alternative<PushClip>(command)) {
      ++depth;
    } else if (std::holds_alternative<PopClip>(command)) {
      if (depth == 0) return false;
      --depth;
    }
  }
  return depth == 0;
}

void push_shape_stroke(Canvas& canvas, const RoundedRect& shape, double width, Color color) {
  canvas.draw_list.push(Stroke{rounded_rect_path(shape), StrokeStyle::interface_line(width),
                               canvas.transform(), color});
}

void push_line_stroke(Canvas& canvas, const Line& line, double width, Color color) {
  BezPath path;
  path.move_to(line.p0);
  path.line_to(line.p1);
  canvas.draw_list.push(
      Stroke{std::move(path), StrokeStyle::interface_line(width), canvas.transform(), color});
}

void push_circle_stroke(Canvas& canvas, const Circle& circle, double width, Color color) {
  canvas.draw_list.push(
      Stroke{circle_path(circle), StrokeStyle::interface_line(width), canvas.transform(), color});
}

void push_gradient_fill(Canvas& canvas, const RoundedRect& shape, double start_x, double start_y,
                        double end_x, double end_y, Color start_color, Color end_color) {
  canvas.draw_list.push(Fill{rounded_rect_path(shape),
                             LinearGradient{{start_x, start_y}, {end_x, end_y}, {start_color, end_color}},
                             canvas.transform()});
}

}  // namespace qb::graphics
