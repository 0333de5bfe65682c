#pragma once
// The frame's drawing vocabulary: the interface builders describe the whole window as an ordered list
// of draw commands in logical pixels, which the renderer then executes into the CPU rasteriser.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "graphics/color.hpp"
#include "graphics/font_ref.hpp"
#include "graphics/geometry.hpp"
#include "graphics/pixmap.hpp"

namespace qb::graphics {

using FillShape = std::variant<Rect, BezPath>;

struct SolidBrush {
  Color color;
};

// Stops placed evenly at i / (n − 1) along the line from start to end; beyond either end the end
// colour continues (pad).
struct LinearGradient {
  Point start;
  Point end;
  std::vector<Color> stops;
};

enum class ImageQuality : std::uint8_t { Nearest, Bilinear };

// An image in image pixels (0, 0)–(width, height), placed by the command's transform; edges pad.
struct ImageBrush {
  std::shared_ptr<const Pixmap> image;
  float opacity = 1.0f;
  ImageQuality quality = ImageQuality::Bilinear;
};

using Brush = std::variant<SolidBrush, LinearGradient, ImageBrush>;

enum class LineJoin : std::uint8_t { Miter, Round, Bevel };
enum class LineCap : std::uint8_t { Butt, Round, Square };

struct StrokeStyle {
  double width = 1.0;
  LineJoin join = LineJoin::Round;
  double miter_limit = 4.0;
  LineCap start_cap = LineCap::Round;
  LineCap end_cap = LineCap::Round;
  std::vector<double> dash_pattern;
  double dash_offset = 0.0;

  // The style of every stroke the interface makes: round joins and caps, miter limit 4, no dashes.
  static StrokeStyle interface_line(double width) { return StrokeStyle{.width = width}; }
};

// A glyph index of the run's face and its origin on the baseline, in logical pixels.
struct Glyph {
  std::uint32_t id = 0;
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Glyph&, const Glyph&) = default;
};

struct Fill {
  FillShape shape;
  Brush brush;
  Affine transform;
};

struct Stroke {
  BezPath path;
  StrokeStyle style;
  Affine transform;
  Color color;
};

// Clips every following command to the shape until the matching PopClip; clips nest.
struct PushClip {
  FillShape shape;
  Affine transform;
};

struct PopClip {};

struct GlyphRun {
  std::vector<Glyph> glyphs;
  FontRef font;
  Affine transform;
  Color color;
  float font_size = 0.0f;
};

using DrawCommand = std::variant<Fill, Stroke, PushClip, PopClip, GlyphRun>;

// The ordered draw commands of one frame (later ones paint over earlier ones). Emptied at the start of
// every rebuilt frame; the storage's capacity survives from frame to frame.
struct DrawList {
  std::vector<DrawCommand> commands;

  void clear() { commands.clear(); }
  std::size_t size() const { return commands.size(); }
  bool empty() const { return commands.empty(); }
  template <class Command>
  void push(Command&& command) {
    commands.emplace_back(std::forward<Command>(command));
  }
};

// Every PushClip is closed by a later PopClip and no PopClip comes without one.
bool clips_balanced(const DrawList& list);

class TextEngine;
class TextLayoutCache;

// What the drawing helpers need of the application state: the frame's draw list, the window's
// scale factor (none while there is no window, which draws at scale 1.0) and the text objects.
struct Canvas {
  DrawList& draw_list;
  std::optional<double> window_scale;
  TextEngine* text_engine = nullptr;
  TextLayoutCache* text_cache = nullptr;

  double scale_factor() const { return window_scale.value_or(1.0); }
  // The transform every command of the interface carries: (s, 0, 0, s, 0, 0).
  Affine transform() const { return Affine::scale(scale_factor()); }
};

// The four shape pushers; each appends exactly one command with the canvas's transform.
void push_shape_stroke(Canvas& canvas, const RoundedRect& shape, double width, Color color);
void push_line_stroke(Canvas& canvas, const Line& line, double width, Color color);
void push_circle_stroke(Canvas& canvas, const Circle& circle, double width, Color color);
void push_gradient_fill(Canvas& canvas, const RoundedRect& shape, double start_x, double start_y,
                        double end_x, double end_y, Color start_color, Color end_color);

}  // namespace qb::graphics
