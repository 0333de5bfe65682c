// Draw lists executed into small frames and probed pixel by pixel.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "graphics/raster.hpp"
#include "support/result_check.hpp"
#include "support/temp_dir.hpp"

namespace qb::graphics {
namespace {

const Color kWhite{1, 1, 1, 1};
constexpr double kBgRed = 0x0B;  // the frame background's red

struct Bgra {
  int b, g, r, a;
  friend bool operator==(const Bgra&, const Bgra&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Bgra& p) {
    return os << "bgra(" << p.b << "," << p.g << "," << p.r << "," << p.a << ")";
  }
};

Bgra at(const FrameSurface& s, int x, int y) {
  const std::uint8_t* p = s.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

FrameSurface render(const DrawList& list, int w, int h) {
  FrameSurface surface(w, h);
  EXPECT_TRUE(render_draw_list(surface.surface(), list));
  return surface;
}

Fill solid(Rect r, Color c, Affine t = {}) { return Fill{r, SolidBrush{c}, t}; }

// How many pixels of one row a white mark covers, from the red channel above the background.
double row_coverage(const FrameSurface& s, int y) {
  double sum = 0;
  for (int x = 0; x < s.width(); ++x) sum += (at(s, x, y).r - kBgRed) / (255.0 - kBgRed);
  return sum;
}

TEST(Raster, AnEmptyListPaintsTheFrameBackgroundInDibByteOrder) {
  const FrameSurface s = render(DrawList{}, 4, 3);
  EXPECT_EQ(s.stride(), 4 * 4);  // rows without padding
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(s, x, y), (Bgra{0x1A, 0x11, 0x0B, 0xFF}));
  }
}

TEST(Raster, OutputBytesAreBlueGreenRedAlpha) {
  DrawList list;
  list.push(solid({0, 0, 2, 2}, rgb8(0x10, 0x80, 0xF0)));
  list.push(solid({2, 0, 4, 2}, rgb8(0xFF, 0x00, 0x00)));
  const FrameSurface s = render(list, 4, 2);
  EXPECT_EQ(at(s, 0, 0), (Bgra{0xF0, 0x80, 0x10, 0xFF}));
  EXPECT_EQ(at(s, 3, 1), (Bgra{0x00, 0x00, 0xFF, 0xFF}));
  // A translucent fill over the opaque background leaves every pixel opaque.
  DrawList half;
  half.push(solid({0, 0, 4, 2}, Color{1, 1, 1, 0.5f}));
  EXPECT_EQ(at(render(half, 4, 2), 1, 1).a, 0xFF);
}

TEST(Raster, TheCommandTransformPlacesTheShape) {
  DrawList list;
  list.push(solid({1, 1, 3, 2}, kWhite, Affine{2, 0, 0, 2, 1, 0}));  // (3, 2)–(7, 4) in pixels
  const FrameSurface s = render(list, 10, 6);
  EXPECT_EQ(at(s, 3, 2).r, 255);
  EXPECT_EQ(at(s, 6, 3).r, 255);
  EXPECT_EQ(at(s, 2, 2).r, kBgRed);
  EXPECT_EQ(at(s, 7, 3).r, kBgRed);
  EXPECT_EQ(at(s, 4, 4).r, kBgRed);
}

TEST(Raster, StrokeWidthScalesWithTheTransform) {
  struct Case {
    double scale, width, covered;
  };
  // Width 1 at scale 1.5 covers 1.5 pixels; the icons' 1.6 at scale 1.25 covers 2.
  for (const Case c : {Case{1.0, 1.0, 1.0}, Case{1.5, 1.0, 1.5}, Case{1.25, 1.6, 2.0}, Case{2.0, 1.0, 2.0}}) {
    DrawList list;
    Canvas canvas{list, c.scale};
    push_line_stroke(canvas, {{10.3, 0}, {10.3, 40}}, c.width, kWhite);
    const FrameSurface s = render(list, 40, 60);
    EXPECT_NEAR(row_coverage(s, 20), c.covered, 0.03) << "scale " << c.scale << " width " << c.width;
  }
}

TEST(Raster, ARoundedRectangleWithZeroRadiiStrokesSquareCorners) {
  DrawList list;
  Canvas canvas{list, std::nullopt};
  push_shape_stroke(canvas, RoundedRect::uniform({4, 4, 16, 16}, 0), 2, kWhite);
  push_shape_stroke(canvas, RoundedRect::uniform({24, 4, 38, 16}, 6), 2, kWhite);
  const FrameSurface s = render(list, 40, 20);
  // The plain corner is covered by both sides; the rounded one passes it by.
  EXPECT_EQ(at(s, 4, 4).r, 255);
  EXPECT_EQ(at(s, 24, 4).r, kBgRed);
  EXPECT_EQ(at(s, 10, 3).r, 255);  // sides are drawn by both
  EXPECT_EQ(at(s, 30, 3).r, 255);
}

TEST(Raster, QuadraticSegmentsDrawAsTheirCubicEquivalents) {
  // The quadratic from (2, 18) over (10, -6) to (18, 18) is the cubic with controls two thirds of
  // the way to (10, -6).
  BezPath quad;
  quad.move_to({2, 18});
  quad.quad_to({10, -6}, {18, 18});
  quad.close_path();
  BezPath cubic;
  cubic.move_to({2, 18});
  cubic.curve_to({2 + 16.0 / 3, 2}, {18 - 16.0 / 3, 2}, {18, 18});
  cubic.close_path();
  DrawList a, b;
  a.push(Fill{quad, SolidBrush{kWhite}, {}});
  b.push(Fill{cubic, SolidBrush{kWhite}, {}});
  const FrameSurface sa = render(a, 20, 20), sb = render(b, 20, 20);
  EXPECT_EQ(std::memcmp(sa.data(), sb.data(), 20 * 20 * 4), 0);
  EXPECT_EQ(at(sa, 10, 10).r, 255);
}

TEST(Raster, LinearGradientEndColoursPadAndEvenStops) {
  DrawList list;
  list.push(Fill{Rect{0, 0, 40, 2}, LinearGradient{{10, 0}, {30, 0}, {rgb8(255, 0, 0), rgb8(0, 0, 255)}}, {}});
  list.push(Fill{Rect{0, 2, 40, 4},
                 LinearGradient{{0, 0}, {40, 0}, {rgb8(0, 0, 0), rgb8(0, 200, 0), rgb8(0, 0, 0)}}, {}});
  const FrameSurface s = render(list, 40, 4);
  // Before the start and after the end the end colours continue.
  EXPECT_EQ(at(s, 0, 0), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(at(s, 9, 0), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(at(s, 31, 1), (Bgra{255, 0, 0, 255}));
  EXPECT_EQ(at(s, 39, 1), (Bgra{255, 0, 0, 255}));
  const Bgra middle = at(s, 20, 0);  // halfway: an even mix
  EXPECT_NEAR(middle.r, 127, 10);
  EXPECT_NEAR(middle.b, 127, 10);
  // Three stops sit at 0, 0.5 and 1: the green peak is in the middle.
  EXPECT_NEAR(at(s, 20, 3).g, 200, 6);
  EXPECT_NEAR(at(s, 10, 3).g, 100, 8);
  EXPECT_LT(at(s, 0, 3).g, 8);
}

class ImageBrushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255,  // red, green
                                            0, 0, 255, 255, 255, 255, 255, 255};  // blue, white
    image_ = *Pixmap::from_rgba(2, 2, rgba);
  }

  // The 2 × 2 image magnified ten times into a 20 × 20 frame.
  FrameSurface draw(ImageQuality quality) {
    DrawList list;
    list.push(Fill{Rect{0, 0, 2, 2}, ImageBrush{image_, 1.0f, quality}, Affine::scale(10)});
    return render(list, 20, 20);
  }

  std::shared_ptr<const Pixmap> image_;
};

TEST_F(ImageBrushTest, NearestShowsSharpBlocks) {
  const FrameSurface s = draw(ImageQuality::Nearest);
  EXPECT_EQ(at(s, 0, 0), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(at(s, 9, 9), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(at(s, 10, 9), (Bgra{0, 255, 0, 255}));
  EXPECT_EQ(at(s, 9, 10), (Bgra{255, 0, 0, 255}));
  EXPECT_EQ(at(s, 10, 10), (Bgra{255, 255, 255, 255}));
}

TEST_F(ImageBrushTest, BilinearBlendsInsideAndPadsAtTheEdges) {
  const FrameSurface s = draw(ImageQuality::Bilinear);
  // The outer pixels lie within half a source pixel of the edge: padding keeps the corner colour.
  EXPECT_EQ(at(s, 0, 0), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(at(s, 19, 19), (Bgra{255, 255, 255, 255}));
  // At the centre all four colours mix.
  const Bgra c = at(s, 10, 10);
  for (const int v : {c.r, c.g, c.b}) EXPECT_TRUE(v > 60 && v < 200) << c;
  // Along the top edge red fades into green.
  const Bgra top = at(s, 10, 0);
  EXPECT_GT(top.r, 60);
  EXPECT_GT(top.g, 60);
}

TEST(Raster, TranslucentImagesAndOpacity) {
  const std::vector<std::uint8_t> rgba = {255, 255, 255, 0, 255, 255, 255, 255};
  const auto image = *Pixmap::from_rgba(2, 1, rgba);
  EXPECT_FALSE(image->opaque());
  DrawList list;
  list.push(Fill{Rect{0, 0, 2, 1}, ImageBrush{image, 1.0f, ImageQuality::Nearest}, {}});
  list.push(Fill{Rect{0, 0, 2, 1}, ImageBrush{image, 0.5f, ImageQuality::Nearest}, Affine::translate(0, 1)});
  const FrameSurface s = render(list, 2, 2);
  EXPECT_EQ(at(s, 0, 0).r, kBgRed);  // transparent pixel
  EXPECT_EQ(at(s, 1, 0).r, 255);
  EXPECT_NEAR(at(s, 1, 1).r, (255 + kBgRed) / 2, 2);  // half opacity
}

TEST(Pixmap, TakesOnlySizesTheRasteriserCanHoldWithExactlyTheirPixels) {
  // The rasteriser's images go up to 32767 pixels a side, within the 16-bit sizes of a pixel map.
  EXPECT_TRUE(Pixmap::from_rgba(32767, 1, std::vector<std::uint8_t>(32767 * 4)));
  EXPECT_EQ(test::error_of(Pixmap::from_rgba(32768, 1, std::vector<std::uint8_t>(32768 * 4))), "Недопустимый размер PNG");
  EXPECT_EQ(test::error_of(Pixmap::from_rgba(65536, 1, std::vector<std::uint8_t>(65536 * 4))), "Недопустимый размер PNG");
  EXPECT_EQ(test::error_of(Pixmap::from_rgba(2, 2, std::vector<std::uint8_t>(15))), "Недопустимый размер PNG");
  EXPECT_EQ(test::error_of(Pixmap::from_rgba(0, 0, {})), "Недопустимый размер PNG");
}

TEST(Pixmap, StraightAlphaIsBlendedOverTheFrame) {
  // Red at alpha 128 over the background: about half of each.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 128};
  DrawList list;
  list.push(Fill{Rect{0, 0, 1, 1}, ImageBrush{*Pixmap::from_rgba(1, 1, rgba), 1.0f, ImageQuality::Nearest}, {}});
  const Bgra p = at(render(list, 1, 1), 0, 0);
  EXPECT_NEAR(p.r, (255 * 128 + 0x0B * 127) / 255, 1);
  EXPECT_NEAR(p.g, (0x11 * 127) / 255, 1);
  EXPECT_NEAR(p.b, (0x1A * 127) / 255, 1);
}

TEST(Raster, ClipsStopPaintingOutsideThemAndNest) {
  DrawList list;
  list.push(PushClip{Rect{5, 5, 15, 15}, {}});
  list.push(solid({0, 0, 20, 20}, rgb8(255, 0, 0)));
  list.push(PushClip{Rect{10, 0, 20, 20}, {}});  // nested: the intersection (10, 5)–(15, 15)
  list.push(solid({0, 0, 20, 20}, rgb8(0, 255, 0)));
  list.push(PopClip{});
  list.push(PopClip{});
  list.push(solid({0, 18, 2, 20}, rgb8(0, 0, 255)));  // after the clips: unclipped again
  const FrameSurface s = render(list, 20, 20);
  EXPECT_EQ(at(s, 2, 2).r, kBgRed);
  EXPECT_EQ(at(s, 16, 10).r, kBgRed);
  EXPECT_EQ(at(s, 6, 10), (Bgra{0, 0, 255, 255}));
  EXPECT_EQ(at(s, 12, 10), (Bgra{0, 255, 0, 255}));
  EXPECT_EQ(at(s, 12, 3).g, 0x11);
  EXPECT_EQ(at(s, 0, 19), (Bgra{255, 0, 0, 255}));
}

TEST(Raster, PathClipsFollowTheShapeUnderTheirTransform) {
  DrawList list;
  list.push(PushClip{circle_path({{5, 5}, 5}), Affine::scale(2)});  // a circle of radius 10 at (10, 10)
  list.push(solid({0, 0, 20, 20}, kWhite));
  list.push(PopClip{});
  const FrameSurface s = render(list, 20, 20);
  EXPECT_EQ(at(s, 10, 10).r, 255);
  EXPECT_EQ(at(s, 1, 1).r, kBgRed);    // corner of the square, outside the circle
  EXPECT_EQ(at(s, 18, 18).r, kBgRed);
}

TEST(Raster, AFrameWithUnpairedClipsStopsTheProgramThroughThePanicHook) {
  test::TempDir root;
  const test::EnvGuard data_root("QUILLBROOK_ROOT", root.path().c_str());
  DrawList open;
  open.push(PushClip{Rect{0, 0, 1, 1}, {}});
  open.push(solid({0, 0, 4, 4}, kWhite));
  DrawList stray;
  stray.push(PopClip{});
  for (const DrawList* list : {&open, &stray}) {
    FrameSurface s(4, 4);
    // In every build, not only where assertions are on.
    EXPECT_DEATH(render_draw_list(s.surface(), *list), "");
  }
  // The panic was recorded before the program ended.
  const std::string log = test::read_text(root / "runtime/client/reports/launcher-events.log");
  EXPECT_NE(log.find("a frame with an unpaired clip"), std::string::npos) << log;
  EXPECT_NE(log.find("launcher_panic"), std::string::npos) << log;
}

}  // namespace
}  // namespace qb::graphics
