// The Pango text engine with the pinned test fonts (Liberation Sans for the interface, DejaVu behind it).
#include <cairo-ft.h>

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "graphics/pango_text.hpp"
#include "graphics/raster.hpp"
#include "support/test_fonts.hpp"

namespace qb::graphics {
namespace {

const Color kWhite{1, 1, 1, 1};

// GoogleTest builds a new fixture for each test, so engine, cache and list start fresh; just the
// choice of fonts is shared by the whole suite.
class PangoTextTest : public ::testing::Test {
 protected:
  // This runs before the first fixture is constructed. The engine is created by a member
  // initialiser, so pinning the fonts in SetUp would come after the engine already exists.
  static void SetUpTestSuite() { test::pin_test_fonts(); }

  // The canvas refers to the fixture's own list, engine and cache, so it must not be used for
  // drawing once one of them is gone.
  Canvas canvas(std::optional<double> scale = std::nullopt) {
    return Canvas{list_, scale, engine_.get(), &cache_};
  }

  // Pixels of a frame that are brighter than the background.
  static int inked(const FrameSurface& s, int x0, int y0, int x1, int y1) {
    // The rectangle is cut to the frame and excludes its right and bottom edges. One colour
    // channel is enough, as the tests draw white text, and the threshold 0x40 ignores faint edge
    // pixels.
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(s.height(), y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(s.width(), x1); ++x) n += s.pixel(x, y)[2] > 0x40;
    }
    return n;
  }

  // The engine is held by pointer so that a test can destroy it before the fixture ends.
  std::unique_ptr<PangoTextEngine> engine_ = std::make_unique<PangoTextEngine>();
  TextLayoutCache cache_;
  DrawList list_;
};

std::string family_of(const FontRef& font) {
  // The font's name is reached through a scaled font, which needs a size; 12 has no influence on
  // the name.
  cairo_matrix_t size, identity;
  cairo_matrix_init_scale(&size, 12, 12);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(font.face.get(), &size, &identity, options);
  std::string family;
  if (FT_Face face = cairo_ft_scaled_font_lock_face(scaled)) {
    // The name may be null, from which a string must not be built. It is copied here because the
    // face may be used only until it is unlocked.
    family = face->family_name ? face->family_name : "";
    cairo_ft_scaled_font_unlock_face(scaled);
  }
  cairo_scaled_font_destroy(scaled);
  cairo_font_options_destroy(options);
  return family;
}

// The interface's face is the one with Arial's metrics; a character it lacks comes from the generic
// sans-serif behind it.
TEST_F(PangoTextTest, InterfaceFaceResolvesToLiberationSansWithSansSerifBehindIt) {
  const TextLayout layout = engine_->layout_text("Quillbrook", 15, {});
  ASSERT_EQ(layout.lines.size(), 1u);
  ASSERT_EQ(layout.lines[0].runs.size(), 1u);
  const LayoutRun& run = layout.lines[0].runs[0];
  ASSERT_TRUE(run.font.face);
  EXPECT_EQ(family_of(run.font), "Liberation Sans");
  EXPECT_NE(run.font.id, 0u);
  EXPECT_EQ(run.font.face_index, 0u);
  EXPECT_EQ(run.font_size, 15.0f);

  const TextLayout mixed = engine_->layout_text("Готово \u2713", 15, {});
  ASSERT_EQ(mixed.lines.size(), 1u);
  // A run has a single font, so the character taken from the fallback face must start a run of its
  // own.
  ASSERT_EQ(mixed.lines[0].runs.size(), 2u);
  EXPECT_EQ(family_of(mixed.lines[0].runs[0].font), "Liberation Sans");
  EXPECT_EQ(family_of(mixed.lines[0].runs[1].font), "DejaVu Sans");
}

TEST_F(PangoTextTest, CyrillicTextsLayOutWithRealGlyphsOnWholePixels) {
  const TextLayout layout = engine_->layout_text("Войти через браузер", 17, {});
  ASSERT_EQ(layout.lines.size(), 1u);
  const LayoutLine& line = layout.lines[0];
  ASSERT_FALSE(line.runs.empty());
  std::size_t glyphs = 0;
  // Starting at -1 lets the first glyph sit at 0. From there each position must be strictly
  // greater than the last, across run borders too, so overlapping runs would fail.
  float last_x = -1;
  for (const auto& run : line.runs) {
    for (const auto& g : run.glyphs) {
      // Glyph 0 is what a font shows for a character it does not contain.
      EXPECT_NE(g.id, 0u) << "a missing glyph";
      EXPECT_EQ(g.x, std::round(g.x)) << "positions are quantised";
      EXPECT_GT(run.x + g.x, last_x);
      last_x = run.x + g.x;
      ++glyphs;
    }
  }
  EXPECT_EQ(glyphs, 19u);  // one glyph per character, the spaces included
  EXPECT_GT(line.baseline, 10.0f);
  EXPECT_LT(line.baseline, 20.0f);
  EXPECT_GT(layout.width, 100.0f);
}

TEST_F(PangoTextTest, CyrillicTextDrawsAtItsBaselineAtAnyScale) {
  for (const double scale : {1.0, 2.0}) {
    list_.clear();
    Canvas c = canvas(scale);
    draw_text(c, "Войти", 10, 30, 20, kWhite);
    ASSERT_FALSE(list_.empty());
    for (const auto& command : list_.commands) {
      // The baseline stays at 30 for both scales, since glyph positions are kept in unscaled
      // units.
      for (const auto& g : std::get<GlyphRun>(command).glyphs) EXPECT_EQ(g.y, 30.0f);
    }
    const int w = static_cast<int>(120 * scale), h = static_cast<int>(50 * scale);
    FrameSurface s(w, h);
    ASSERT_TRUE(render_draw_list(s.surface(), list_));
    // Converts interface units to pixels, cutting off the fraction: 31.5 becomes 31 at scale 1 and
    // 63 at scale 2. That leaves at least a pixel below the baseline for smoothed edges. The
    // expected amount of ink grows with the area, from 40 to 160 pixels.
    const auto px = [scale](double v) { return static_cast<int>(v * scale); };
    // Capitals stand on the baseline: ink above it, none below it (no descenders in "Войти"),
    // nothing left of the text's left edge.
    EXPECT_GT(inked(s, px(10), px(16), px(100), px(30)), 40 * scale * scale);
    EXPECT_EQ(inked(s, 0, px(31.5), w, h), 0);
    EXPECT_EQ(inked(s, 0, 0, px(9), h), 0);
  }
}

TEST_F(PangoTextTest, WrapsAtTheWidthAndKeepsAWordLongerThanItWhole) {
  const TextLayout wrapped = engine_->layout_text("Установка игры займёт несколько минут", 15, 100.0f);
  // The number of lines depends on the font's widths, so only a lower bound is asked for.
  ASSERT_GE(wrapped.lines.size(), 3u);
  for (const auto& line : wrapped.lines) EXPECT_LE(line.width, 100.0f);
  for (std::size_t i = 1; i < wrapped.lines.size(); ++i) {
    EXPECT_GT(wrapped.lines[i].baseline, wrapped.lines[i - 1].baseline);
  }
  const TextLayout unwrapped = engine_->layout_text("Установка игры займёт несколько минут", 15, {});
  EXPECT_EQ(unwrapped.lines.size(), 1u);

  const TextLayout long_word = engine_->layout_text("Достопримечательности", 15, 60.0f);
  // The limit of 60 is exceeded rather than the word broken, so callers cannot rely on a line
  // fitting the width they asked for.
  ASSERT_EQ(long_word.lines.size(), 1u);
  EXPECT_GT(long_word.lines[0].width, 60.0f);

  const TextLayout breaks = engine_->layout_text("первая\nвторая", 15, {});
  // A newline starts a new line even when no width is given.
  EXPECT_EQ(breaks.lines.size(), 2u);
}

TEST_F(PangoTextTest, ClippedTextIsCutOffAtItsRectangle) {
  Canvas c = canvas();
  draw_clipped_text(c, "Достопримечательности Кверенского края и ещё немного текста ниже", {20, 10, 120, 40},
                    15, kWhite);
  ASSERT_GE(list_.size(), 4u);  // clip, at least two lines, pop
  // The frame is larger than the clip rectangle, so text that escapes it would land on visible
  // pixels and be counted.
  FrameSurface s(300, 120);
  ASSERT_TRUE(render_draw_list(s.surface(), list_));
  EXPECT_GT(inked(s, 20, 10, 120, 40), 50);
  EXPECT_EQ(inked(s, 120, 0, 300, 120), 0);  // the long word's end
  EXPECT_EQ(inked(s, 0, 40, 300, 120), 0);   // the lines below
  EXPECT_EQ(inked(s, 0, 0, 20, 120), 0);
}

TEST_F(PangoTextTest, PushedRunsStayDrawableAfterTheCacheAndTheEngineAreGone) {
  Canvas c = canvas();
  draw_text(c, "Журнал", 5, 25, 18, kWhite);
  // Cache and engine are dropped between pushing and rendering. The runs in the list must
  // therefore keep their fonts alive themselves, or rendering would use freed faces.
  cache_.clear();
  engine_.reset();
  FrameSurface s(100, 40);
  ASSERT_TRUE(render_draw_list(s.surface(), list_));
  EXPECT_GT(inked(s, 5, 5, 100, 30), 40);
}

TEST_F(PangoTextTest, InvalidUtf8IsLaidOutWithReplacementCharacters) {
  // The byte 0xFF cannot occur in valid UTF-8. It must turn into one replacement glyph after "o"
  // and "k", giving three, and not make the whole text vanish.
  const TextLayout layout = engine_->layout_text(std::string("ok\xff", 3), 14, {});
  ASSERT_EQ(layout.lines.size(), 1u);
  std::size_t glyphs = 0;
  for (const auto& run : layout.lines[0].runs) glyphs += run.glyphs.size();
  EXPECT_EQ(glyphs, 3u);
}

TEST_F(PangoTextTest, TextAfterANulIsLaidOutToo) {
  // The text is passed with its length; building a string from the bare literal would already stop
  // at the null byte and hide what is tested.
  const auto glyphs_of = [&](std::string_view text) {
    const TextLayout layout = engine_->layout_text(text, 14, {});
    std::size_t glyphs = 0;
    for (const auto& line : layout.lines) {
      for (const auto& run : line.runs) glyphs += run.glyphs.size();
    }
    return glyphs;
  };
  // The null must be laid out like U+FFFD, whose UTF-8 bytes are EF BF BD. The literal is split
  // because "cd" are hexadecimal digits and would otherwise be read as part of the last escape.
  EXPECT_EQ(glyphs_of(std::string("ab\0cd", 5)), glyphs_of("ab\xEF\xBF\xBD" "cd"));
  EXPECT_EQ(glyphs_of(std::string("ab\0cd", 5)), 5u);
}

}  // namespace
}  // namespace qb::graphics
