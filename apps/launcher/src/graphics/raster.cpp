/*
 * Replays a draw list into a cairo context and provides the image surface to draw on.
 * render_draw_list clears the surface and calls execute_draw_list, which checks the clip pairs,
 * then sends each command through std::visit to one Executor. Commands share a single context, so
 * each sets the matrix, source and options it needs, and only clips deliberately reach over to
 * later commands.
 */
#include "graphics/raster.hpp"

#include <bit>
#include <utility>
#include <vector>

#include "storage/event_log.hpp"

namespace qb::graphics {

// ARGB32 pixels are native-endian words; only on a little-endian machine do their bytes come out in
// the blue, green, red, alpha order that the frame transfer expects.
static_assert(std::endian::native == std::endian::little);

void add_path(cairo_t* cr, const BezPath& path) {
  cairo_new_path(cr);
  Point current{};
  Point piece_start{};
  for (const auto& el : path.elements()) {
    const auto& p = el.points;
    switch (el.verb) {
      case PathVerb::MoveTo:
        cairo_move_to(cr, p[0].x, p[0].y);
        current = piece_start = p[0];
        break;
      case PathVerb::LineTo:
        cairo_line_to(cr, p[0].x, p[0].y);
        current = p[0];
        break;
      case PathVerb::QuadTo: {
        // The same curve as a cubic: controls two thirds of the way towards the quadratic control.
        auto toward = [&](Point from) {
          return Point{from.x + 2.0 / 3.0 * (p[0].x - from.x), from.y + 2.0 / 3.0 * (p[0].y - from.y)};
        };
        // The controls depend on the curve's start, which is why the pen position is followed
        // through every verb. From (0, 0) with control (30, 60) and end (60, 0) they are (20, 40)
        // and (40, 40).
        const Point c1 = toward(current);
        const Point c2 = toward(p[1]);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, p[1].x, p[1].y);
        current = p[1];
        break;
      }
      case PathVerb::CurveTo:
        cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
        current = p[2];
        break;
      case PathVerb::Close:
        cairo_close_path(cr);
        // After a close the pen is back at the start of the piece, where a curve that follows
        // without a move begins.
        current = piece_start;
        break;
    }
  }
}

namespace {

// Replaces the context's matrix instead of multiplying into it, so a command's transform leads
// straight to surface pixels and nothing of the previous command's carries over.
void set_matrix(cairo_t* cr, const Affine& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.e, t.f);
  cairo_set_matrix(cr, &m);
}

void add_shape(cairo_t* cr, const FillShape& shape) {
  if (const auto* r = std::get_if<Rect>(&shape)) {
    cairo_new_path(cr);
    cairo_rectangle(cr, r->x0, r->y0, r->x1 - r->x0, r->y1 - r->y0);
  } else {
    add_path(cr, std::get<BezPath>(shape));
  }
}

void set_color(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

cairo_line_cap_t cap_of(LineCap cap) {
  switch (cap) {
    case LineCap::Butt: return CAIRO_LINE_CAP_BUTT;
    case LineCap::Round: return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square: return CAIRO_LINE_CAP_SQUARE;
  }
  return CAIRO_LINE_CAP_ROUND;
}

cairo_line_join_t join_of(LineJoin join) {
  switch (join) {
    case LineJoin::Miter: return CAIRO_LINE_JOIN_MITER;
    case LineJoin::Round: return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel: return CAIRO_LINE_JOIN_BEVEL;
  }
  return CAIRO_LINE_JOIN_ROUND;
}

// Glyph outlines drawn at whatever size the transform gives them: grey antialiasing, light hinting,
// positions exactly as laid out.
const cairo_font_options_t* glyph_options() {
  static cairo_font_options_t* options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    return o;
  }();
  return options;
}

// Visitor with one overload per kind of draw command. It borrows the context, which must outlive
// it, and keeps the glyph buffer between runs so that its memory is reused.
class Executor {
 public:
  explicit Executor(cairo_t* cr) : cr_(cr) {}

  void operator()(const Fill& fill) {
    // The matrix goes first: cairo ties a source pattern to the user space in force when it is
    // set, so gradients and images follow the fill's transform.
    set_matrix(cr_, fill.transform);
    std::visit([&](const auto& brush) { paint(fill.shape, brush); }, fill.brush);
  }

  void operator()(const Stroke& stroke) {
    set_matrix(cr_, stroke.transform);
    set_color(cr_, stroke.color);
    const StrokeStyle& s = stroke.style;
    cairo_set_line_width(cr_, s.width);
    cairo_set_line_join(cr_, join_of(s.join));
    cairo_set_miter_limit(cr_, s.miter_limit);
    // The rasteriser has one cap for both ends of a piece; the start cap stands for both (the
    // interface's strokes have round caps at both ends).
    cairo_set_line_cap(cr_, cap_of(s.start_cap));
    // An empty pattern passes a count of 0, which turns dashing off and clears what an earlier
    // stroke left.
    cairo_set_dash(cr_, s.dash_pattern.data(), static_cast<int>(s.dash_pattern.size()), s.dash_offset);
    add_path(cr_, stroke.path);
    cairo_stroke(cr_);
  }

  void operator()(const PushClip& clip) {
    // The save is what the matching PopClip restores. cairo_clip intersects with the clip already
    // in force, so nested clips can only narrow the area.
    cairo_save(cr_);
    set_matrix(cr_, clip.transform);
    add_shape(cr_, clip.shape);
    cairo_clip(cr_);
  }

  void operator()(const PopClip&) { cairo_restore(cr_); }

  void operator()(const GlyphRun& run) {
    if (!run.font.face || run.glyphs.empty()) return;
    set_matrix(cr_, run.transform);
    set_color(cr_, run.color);
    cairo_set_font_face(cr_, run.font.face.get());
    cairo_set_font_size(cr_, run.font_size);
    cairo_set_font_options(cr_, glyph_options());
    glyphs_.resize(run.glyphs.size());
    for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
      glyphs_[i] = {run.glyphs[i].id, run.glyphs[i].x, run.glyphs[i].y};
    }
    cairo_show_glyphs(cr_, glyphs_.data(), static_cast<int>(glyphs_.size()));
  }

 private:
  void paint(const FillShape& shape, const SolidBrush& brush) {
    set_color(cr_, brush.color);
    add_shape(cr_, shape);
    cairo_fill(cr_);
  }

  void paint(const FillShape& shape, const LinearGradient& g) {
    if (g.stops.empty()) return;
    // A single stop would make the divisor below zero, so it is painted as a plain colour. From
    // two stops on they are spread evenly: three land at 0, 0.5 and 1.
    if (g.stops.size() == 1) return paint(shape, SolidBrush{g.stops.front()});
    cairo_pattern_t* pattern = cairo_pattern_create_linear(g.start.x, g.start.y, g.end.x, g.end.y);
    const double last = static_cast<double>(g.stops.size() - 1);
    for (std::size_t i = 0; i < g.stops.size(); ++i) {
      const Color& c = g.stops[i];
      cairo_pattern_add_color_stop_rgba(pattern, static_cast<double>(i) / last, c.r, c.g, c.b, c.a);
    }
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr_, pattern);
    cairo_pattern_destroy(pattern);
    add_shape(cr_, shape);
    cairo_fill(cr_);
  }

  void paint(const FillShape& shape, const ImageBrush& brush) {
    if (!brush.image || brush.opacity <= 0.0f) return;
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(brush.image->surface());
    // Repeating the edge pixels keeps bilinear sampling from mixing transparency into the
    // picture's border.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, brush.quality == ImageQuality::Nearest ? CAIRO_FILTER_NEAREST
                                                                               : CAIRO_FILTER_BILINEAR);
    cairo_set_source(cr_, pattern);
    cairo_pattern_destroy(pattern);
    add_shape(cr_, shape);
    if (brush.opacity >= 1.0f) {
      cairo_fill(cr_);
    } else {
      // cairo_fill takes no opacity, so the shape becomes a temporary clip and the image is
      // painted through it; the restore removes that clip.
      cairo_save(cr_);
      cairo_clip(cr_);
      cairo_paint_with_alpha(cr_, brush.opacity);
      cairo_restore(cr_);
    }
  }

  cairo_t* cr_;
  std::vector<cairo_glyph_t> glyphs_;
};

}  // namespace

namespace {

// A frame with an unpaired clip is a bug of the frame's builder: it stops the program, in every
// build, through the panic hook that records it.
void require_balanced_clips(const DrawList& list) {
  if (!clips_balanced(list)) storage::panic("a frame with an unpaired clip");
}

}  // namespace

bool execute_draw_list(cairo_t* cr, const DrawList& list) {
  // Comes before any drawing: one PopClip too many would undo the save below, and a missing one
  // would leave that save's restore to the wrong level.
  require_balanced_clips(list);
  Executor executor(cr);
  cairo_save(cr);
  for (const auto& command : list.commands) std::visit(executor, command);
  cairo_restore(cr);
  return true;
}

bool render_draw_list(cairo_surface_t* surface, const DrawList& list) {
  cairo_t* cr = cairo_create(surface);
  set_color(cr, kFrameBackground);
  // SOURCE overwrites whatever the surface held instead of blending with it; OVER has to be back
  // before the commands run.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  const bool ok = execute_draw_list(cr, list);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return ok;
}

FrameSurface::FrameSurface(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      width_(width),
      height_(height),
      stride_(cairo_image_surface_get_stride(surface_)) {}

// The moved-from object keeps its sizes but holds no surface, so its destructor does nothing and
// its pixels can no longer be read.
FrameSurface::FrameSurface(FrameSurface&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)),
      width_(other.width_),
      height_(other.height_),
      stride_(other.stride_) {}

FrameSurface::~FrameSurface() {
  if (surface_) cairo_surface_destroy(surface_);
}

const std::uint8_t* FrameSurface::data() const { return cairo_image_surface_get_data(surface_); }

// Rows are stride bytes apart: with a stride of 400, pixel (3, 2) starts at byte 2 × 400 + 3 × 4 =
// 812. Both coordinates must lie inside the surface.
const std::uint8_t* FrameSurface::pixel(int x, int y) const {
  return data() + static_cast<std::ptrdiff_t>(y) * stride_ + static_cast<std::ptrdiff_t>(x) * 4;
}

}  // namespace qb::graphics
