// Draws the launcher's artwork with cairo: a calm, dark background of 1586 × 992 (8-bit RGB) in the
// interface palette and a 128 × 128 logo (8-bit RGBA). Deterministic: the same files on every run.
// Usage: quillbrook-artwork OUTPUT_FOLDER
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kBackgroundWidth = 1586;
constexpr int kBackgroundHeight = 992;
constexpr int kLogoSize = 128;
constexpr double kPi = std::numbers::pi;

struct Rgb {
  double r, g, b;
};

constexpr Rgb hex(std::uint32_t v) {
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

// The interface palette and a few darker and lighter steps of it.
constexpr Rgb kBase = hex(0x0B111A);
constexpr Rgb kAccent = hex(0xD9CAFF);
constexpr Rgb kText = hex(0xF9F6FF);
constexpr Rgb kSecondary = hex(0xCBD0E5);
constexpr Rgb kDeep = hex(0x080C13);
constexpr Rgb kNight = hex(0x111A28);

void source(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void stop(cairo_pattern_t* p, double offset, Rgb c, double alpha = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, offset, c.r, c.g, c.b, alpha);
}

// A small fixed pseudo-random sequence (xorshift), so the artwork never changes between runs.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  double next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ull << 53);
  }
  double range(double lo, double hi) { return lo + (hi - lo) * next(); }

 private:
  std::uint64_t state_;
};

void radial_glow(cairo_t* cr, double x, double y, double radius, Rgb color, double alpha) {
  cairo_pattern_t* p = cairo_pattern_create_radial(x, y, 0, x, y, radius);
  stop(p, 0.0, color, alpha);
  stop(p, 0.35, color, alpha * 0.45);
  stop(p, 0.7, color, alpha * 0.12);
  stop(p, 1.0, color, 0.0);
  cairo_set_source(cr, p);
  cairo_paint(cr);
  cairo_pattern_destroy(p);
}

double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// The background is computed in floating point and quantised once, with dithering, at the end: the
// dark, slow gradients would otherwise show bands of single 8-bit steps.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h) {}
  int width() const { return w_; }
  int height() const { return h_; }
  Rgb& at(int x, int y) { return px_[static_cast<std::size_t>(y) * w_ + x]; }

  void over(int x, int y, Rgb c, double a) {
    if (a <= 0) return;
    Rgb& p = at(x, y);
    p = mix(p, c, std::min(a, 1.0));
  }

  // Composites a premultiplied ARGB32 layer drawn with cairo.
  void over(cairo_surface_t* layer) {
    cairo_surface_flush(layer);
    const unsigned char* data = cairo_image_surface_get_data(layer);
    const int stride = cairo_image_surface_get_stride(layer);
    for (int y = 0; y < h_; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      for (int x = 0; x < w_; ++x) {
        const std::uint32_t v = row[x];
        const double a = (v >> 24) / 255.0;
        if (a == 0) continue;
        Rgb& p = at(x, y);
        p.r = p.r * (1 - a) + ((v >> 16) & 0xFF) / 255.0;
        p.g = p.g * (1 - a) + ((v >> 8) & 0xFF) / 255.0;
        p.b = p.b * (1 - a) + (v & 0xFF) / 255.0;
      }
    }
  }

  // Into an RGB24 surface, with a triangular noise of about one step per channel.
  void quantise(cairo_surface_t* out) const {
    cairo_surface_flush(out);
    unsigned char* data = cairo_image_surface_get_data(out);
    const int stride = cairo_image_surface_get_stride(out);
    Random random(0x9e3779b97f4a7c15ull);
    auto q = [&random](double v) {
      const double noise = random.next() + random.next() - 1.0;
      return static_cast<std::uint32_t>(std::clamp(std::lround(v * 255.0 + noise * 0.75), 0L, 255L));
    };
    for (int y = 0; y < h_; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
      for (int x = 0; x < w_; ++x) {
        const Rgb& p = px_[static_cast<std::size_t>(y) * w_ + x];
        row[x] = 0xFF000000u | (q(p.r) << 16) | (q(p.g) << 8) | q(p.b);
      }
    }
    cairo_surface_mark_dirty(out);
  }

 private:
  int w_, h_;
  std::vector<Rgb> px_;
};

struct Layer {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kBackgroundWidth, kBackgroundHeight);
  cairo_t* cr = cairo_create(surface);
  ~Layer() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// A ridge line as a sum of soft waves, filled down to the bottom edge with a vertical gradient.
void ridge(Canvas& canvas, double base_y, double amplitude, double phase, double detail, Rgb top, Rgb bottom) {
  const double w = canvas.width();
  const double h = canvas.height();
  for (int x = 0; x < canvas.width(); ++x) {
    const double u = (x + 0.5) / w;
    const double crest = base_y - amplitude * (0.55 * std::sin(u * 2.1 * kPi + phase) +
                                               0.30 * std::sin(u * 5.3 * kPi + phase * 1.7) +
                                               detail * std::sin(u * 13.0 * kPi + phase * 2.3));
    for (int y = std::max(0, static_cast<int>(crest) - 1); y < canvas.height(); ++y) {
      const double coverage = std::clamp(y + 1.0 - crest, 0.0, 1.0);
      const double t = (y - (base_y - amplitude)) / (h - (base_y - amplitude));
      canvas.over(x, y, mix(top, bottom, std::clamp(t, 0.0, 1.0)), coverage);
    }
  }
}

void draw_background(cairo_surface_t* out) {
  Canvas canvas(kBackgroundWidth, kBackgroundHeight);
  const double w = kBackgroundWidth;
  const double h = kBackgroundHeight;

  // Night sky: the frame colour, deeper at the top, a little lighter towards the horizon.
  for (int y = 0; y < canvas.height(); ++y) {
    const double v = y / h;
    Rgb c = v < 0.35 ? mix(kDeep, kBase, smoothstep(0.0, 0.35, v))
          : v < 0.64 ? mix(kBase, kNight, smoothstep(0.35, 0.64, v))
                     : mix(kNight, kDeep, smoothstep(0.64, 1.0, v));
    for (int x = 0; x < canvas.width(); ++x) canvas.at(x, y) = c;
  }

  // A soft lavender glow high on the right, a cooler one low on the left, a haze along the horizon.
  auto glow = [&](double gx, double gy, double radius, Rgb color, double alpha) {
    for (int y = 0; y < canvas.height(); ++y) {
      for (int x = 0; x < canvas.width(); ++x) {
        const double d = std::hypot(x - gx, y - gy) / radius;
        if (d >= 1) continue;
        const double f = (1 - d) * (1 - d);
        canvas.over(x, y, color, alpha * f * (0.6 + 0.4 * (1 - d)));
      }
    }
  };
  glow(w * 0.74, h * 0.18, w * 0.60, kAccent, 0.12);
  glow(w * 0.10, h * 0.80, w * 0.45, kSecondary, 0.035);
  for (int y = 0; y < canvas.height(); ++y) {
    const double band = std::exp(-std::pow((y / h - 0.66) / 0.07, 2));
    for (int x = 0; x < canvas.width(); ++x) canvas.over(x, y, kAccent, 0.045 * band);
  }

  // Stars, thinning out towards the horizon; a few brighter ones with a halo.
  {
    Layer stars;
    Random random(0x51ee7b00c0ffee11ull);
    for (int i = 0; i < 190; ++i) {
      const double x = random.range(0, w);
      const double y = h * 0.60 * std::pow(random.next(), 1.4);
      const double fade = 1.0 - y / (h * 0.60);
      const double r = random.range(0.45, 1.15);
      const double a = random.range(0.10, 0.50) * (0.35 + 0.65 * fade);
      const Rgb tint = random.next() < 0.3 ? kAccent : kText;
      if (random.next() < 0.08) {
        cairo_pattern_t* halo = cairo_pattern_create_radial(x, y, 0, x, y, r * 7);
        stop(halo, 0.0, tint, a * 0.45);
        stop(halo, 1.0, tint, 0.0);
        cairo_set_source(stars.cr, halo);
        cairo_arc(stars.cr, x, y, r * 7, 0, 2 * kPi);
        cairo_fill(stars.cr);
        cairo_pattern_destroy(halo);
      }
      source(stars.cr, tint, a);
      cairo_arc(stars.cr, x, y, r, 0, 2 * kPi);
      cairo_fill(stars.cr);
    }
    canvas.over(stars.surface);
  }

  // Two ranges of hills, the farther one lighter in the haze.
  ridge(canvas, h * 0.66, h * 0.070, 0.6, 0.05, hex(0x1A2233), hex(0x121A27));
  ridge(canvas, h * 0.76, h * 0.060, 2.4, 0.07, hex(0x141C29), hex(0x0D131D));

  // The brook: a ribbon of reflected light winding out of the distance through the valley, wider
  // as it comes nearer.
  {
    Layer brook;
    cairo_t* cr = brook.cr;
    constexpr int kSteps = 300;
    auto centre = [&](double t, double& x, double& y) {
      x = w * (0.86 - 0.70 * t);
      y = h * (0.800 + 0.105 * t) + h * 0.016 * std::sin(t * 3.1 * kPi + 2.2);
    };
    auto half = [](double t) { return 0.6 + 5.5 * t * t; };
    cairo_new_path(cr);
    for (int i = 0; i <= kSteps; ++i) {
      double x, y;
      centre(static_cast<double>(i) / kSteps, x, y);
      const double hw = half(static_cast<double>(i) / kSteps);
      if (i == 0) cairo_move_to(cr, x, y - hw); else cairo_line_to(cr, x, y - hw);
    }
    for (int i = kSteps; i >= 0; --i) {
      double x, y;
      centre(static_cast<double>(i) / kSteps, x, y);
      cairo_line_to(cr, x, y + half(static_cast<double>(i) / kSteps) * 0.6);
    }
    cairo_close_path(cr);
    cairo_pattern_t* glint = cairo_pattern_create_linear(w * 0.86, 0, w * 0.16, 0);
    stop(glint, 0.0, kSecondary, 0.0);
    stop(glint, 0.30, kSecondary, 0.15);
    stop(glint, 0.70, kAccent, 0.24);
    stop(glint, 1.0, kAccent, 0.0);
    cairo_set_source(cr, glint);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 6.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_pattern_t* soft = cairo_pattern_create_linear(w * 0.86, 0, w * 0.16, 0);
    stop(soft, 0.0, kAccent, 0.0);
    stop(soft, 0.6, kAccent, 0.05);
    stop(soft, 1.0, kAccent, 0.0);
    cairo_set_source(cr, soft);
    cairo_stroke(cr);
    cairo_pattern_destroy(soft);
    cairo_pattern_destroy(glint);
    canvas.over(brook.surface);
  }

  ridge(canvas, h * 0.915, h * 0.040, 4.1, 0.04, hex(0x0F1520), hex(0x090D14));

  // Vignette: the corners sink into the deepest colour.
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const double d = std::hypot((x - w * 0.5) / (w * 0.5), (y - h * 0.45) / (h * 0.62));
      canvas.over(x, y, kDeep, 0.55 * smoothstep(0.55, 1.45, d));
    }
  }

  canvas.quantise(out);
}

// The spine of the quill, from the nib (t = 0) to the tip (t = 1).
struct Spine {
  double x0 = 35, y0 = 99, x1 = 52, y1 = 66, x2 = 74, y2 = 38, x3 = 101, y3 = 20;
  void at(double t, double& x, double& y) const {
    const double u = 1 - t;
    x = u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3;
    y = u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3;
  }
  void normal(double t, double& nx, double& ny) const {
    const double u = 1 - t;
    const double dx = 3 * u * u * (x1 - x0) + 6 * u * t * (x2 - x1) + 3 * t * t * (x3 - x2);
    const double dy = 3 * u * u * (y1 - y0) + 6 * u * t * (y2 - y1) + 3 * t * t * (y3 - y2);
    const double len = std::hypot(dx, dy);
    nx = -dy / len;
    ny = dx / len;
  }
};

void draw_logo(cairo_t* cr) {
  const double s = kLogoSize;
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  // The badge: a rounded square in the night colours with a fine lavender rim.
  const double inset = 4, r = 28;
  auto badge = [&](double in) {
    const double a = inset + in, b = s - inset - in, rr = r - in;
    cairo_new_path(cr);
    cairo_arc(cr, b - rr, a + rr, rr, -kPi / 2, 0);
    cairo_arc(cr, b - rr, b - rr, rr, 0, kPi / 2);
    cairo_arc(cr, a + rr, b - rr, rr, kPi / 2, kPi);
    cairo_arc(cr, a + rr, a + rr, rr, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
  };
  badge(0);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, inset, 0, s - inset);
  stop(fill, 0.0, hex(0x1F2940));
  stop(fill, 1.0, hex(0x0B111A));
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  badge(0);
  cairo_save(cr);
  cairo_clip(cr);
  radial_glow(cr, s * 0.72, s * 0.26, s * 0.60, kAccent, 0.22);
  cairo_restore(cr);
  badge(1.0);
  source(cr, kAccent, 0.55);
  cairo_set_line_width(cr, 2.0);
  cairo_stroke(cr);

  // The brook below the nib: two soft waves.
  auto wave = [&](double y, double amplitude, double phase, double width, Rgb color, double alpha) {
    cairo_new_path(cr);
    for (int i = 0; i <= 60; ++i) {
      const double x = 24 + 80 * i / 60.0;
      const double yy = y + amplitude * std::sin((x - 24) / 80.0 * 3.0 * kPi + phase);
      if (i == 0) cairo_move_to(cr, x, yy); else cairo_line_to(cr, x, yy);
    }
    source(cr, color, alpha);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
  };
  wave(103, 2.6, 0.0, 3.4, kSecondary, 0.75);
  wave(111, 2.0, 1.3, 2.6, kSecondary, 0.40);

  // The quill: a vane on both sides of the spine, wider above it, tapering to the tip.
  const Spine spine;
  constexpr double kVaneStart = 0.22;
  constexpr int kSamples = 80;
  auto half_width = [](double t, double side) {
    const double u = (t - kVaneStart) / (1 - kVaneStart);
    const double shape = std::pow(std::sin(kPi * std::pow(u, 0.8)), 0.75);
    return shape * (side > 0 ? 17.0 : 11.0);
  };
  cairo_new_path(cr);
  for (int i = 0; i <= kSamples; ++i) {
    const double t = kVaneStart + (1 - kVaneStart) * i / kSamples;
    double x, y, nx, ny;
    spine.at(t, x, y);
    spine.normal(t, nx, ny);
    const double hw = half_width(t, 1);
    if (i == 0) cairo_move_to(cr, x - nx * hw, y - ny * hw); else cairo_line_to(cr, x - nx * hw, y - ny * hw);
  }
  for (int i = kSamples; i >= 0; --i) {
    const double t = kVaneStart + (1 - kVaneStart) * i / kSamples;
    double x, y, nx, ny;
    spine.at(t, x, y);
    spine.normal(t, nx, ny);
    const double hw = half_width(t, -1);
    cairo_line_to(cr, x + nx * hw, y + ny * hw);
  }
  cairo_close_path(cr);
  cairo_pattern_t* vane = cairo_pattern_create_linear(30, 100, 100, 20);
  stop(vane, 0.0, kAccent);
  stop(vane, 1.0, kText);
  cairo_set_source(cr, vane);
  cairo_fill(cr);
  cairo_pattern_destroy(vane);

  // Notches in the vane, cut in the badge's colour.
  source(cr, hex(0x141C2C));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (const auto& [t, side, len] : {std::tuple{0.48, 1.0, 0.75}, {0.66, 1.0, 0.65}, {0.57, -1.0, 0.7}}) {
    double x, y, nx, ny;
    spine.at(t, x, y);
    spine.normal(t, nx, ny);
    const double hw = half_width(t, side) * len * 1.35;
    // Barbs lean back towards the nib.
    double bx, by;
    spine.at(t - 0.06, bx, by);
    const double ex = bx - side * nx * hw, ey = by - side * ny * hw;
    cairo_move_to(cr, x - side * nx * hw * 0.9, y - side * ny * hw * 0.9);
    cairo_line_to(cr, ex, ey);
    cairo_set_line_width(cr, 2.2);
    cairo_stroke(cr);
  }

  // The shaft along the vane and the bare quill down to the nib.
  cairo_new_path(cr);
  for (int i = 0; i <= kSamples; ++i) {
    const double t = 0.02 + 0.90 * i / kSamples;
    double x, y;
    spine.at(t, x, y);
    if (i == 0) cairo_move_to(cr, x, y); else cairo_line_to(cr, x, y);
  }
  source(cr, hex(0x2A3350), 0.85);
  cairo_set_line_width(cr, 1.8);
  cairo_stroke(cr);
  cairo_new_path(cr);
  for (int i = 0; i <= 20; ++i) {
    const double t = 0.02 + (kVaneStart + 0.02) * i / 20;
    double x, y;
    spine.at(t, x, y);
    if (i == 0) cairo_move_to(cr, x, y); else cairo_line_to(cr, x, y);
  }
  source(cr, kText);
  cairo_set_line_width(cr, 3.2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

bool write(cairo_surface_t* surface, const std::string& path) {
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "quillbrook-artwork: %s: %s\n", path.c_str(), cairo_status_to_string(status));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillbrook-artwork OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];

  // RGB24 surfaces are written as 8-bit RGB PNG files, ARGB32 ones as 8-bit RGBA.
  cairo_surface_t* background = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kBackgroundWidth, kBackgroundHeight);
  draw_background(background);
  const bool ok_background = write(background, folder + "/background.png");
  cairo_surface_destroy(background);

  cairo_surface_t* logo = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLogoSize, kLogoSize);
  cairo_t* cr = cairo_create(logo);
  draw_logo(cr);
  cairo_destroy(cr);
  const bool ok_logo = write(logo, folder + "/logo.png");
  cairo_surface_destroy(logo);

  return ok_background && ok_logo ? 0 : 1;
}
