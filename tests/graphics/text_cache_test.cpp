// The layout cache and the glyph-run pushing, over the deterministic text engine.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "graphics/text.hpp"
#include "support/fake_text_engine.hpp"

namespace qb::graphics {
namespace {

// Checks the path from a string to glyph runs in a draw list, with a fake engine whose metrics are
// fixed and which counts the layouts it makes. TextLayoutCache finds a layout by text, font size
// and optional wrap width, and asks the engine when it has none. push_glyph_runs turns a layout
// into positioned runs, and draw_text and draw_clipped_text join both steps through a Canvas. The
// layouts_made counter shows whether a call was answered from the cache.
const Color kText = rgb8(0xF9, 0xF6, 0xFF);

// Sizes and widths are compared as bits, not as numbers. By numeric comparison a NaN key would
// never match itself and could not be found again, while 0.0 and -0.0 would share an entry.
TEST(TextLayoutKey, EqualOnlyForTheSameBytesAndBitPatterns) {
  struct Case {
    TextLayoutKey a, b;
    bool equal;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{"Играть", 14.0f, {}}, {"Играть", 14.0f, {}}, true},
      {{"Играть", 14.0f, {}}, {"Играть", 14.0001f, {}}, false},
      {{"Играть", 14.0f, {}}, {"Играть", 14.0f, 100.0f}, false},
      {{"Играть", 14.0f, 100.0f}, {"Играть", 14.0f, 100.0f}, true},
      {{"Играть", 14.0f, 100.0f}, {"Играть", 14.0f, 100.5f}, false},
      {{"Играть", 14.0f, {}}, {"играть", 14.0f, {}}, false},
      {{"a", 0.0f, {}}, {"a", -0.0f, {}}, false},   // equal numbers, other bits
      {{"a", nan, {}}, {"a", nan, {}}, true},        // unequal numbers, same bits
      {{std::string("a\0b", 3), 14.0f, {}}, {"a", 14.0f, {}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.text << " / " << c.b.text;
    // Equal keys must hash alike or a lookup would miss them. Unequal keys may collide, so their
    // hashes are not compared.
    if (c.equal) {
      EXPECT_EQ(TextLayoutKeyHash{}(c.a), TextLayoutKeyHash{}(c.b));
    }
  }
}

// GoogleTest builds a new fixture for each test, so the layout counter and the cache start out
// empty.
class TextCacheTest : public ::testing::Test {
 protected:
  test::FakeTextEngine engine_;
  TextLayoutCache cache_;
};

TEST_F(TextCacheTest, LaysOutOnlyWhatItDoesNotHold) {
  const auto first = cache_.get(engine_, "Главная", 15, {});
  const auto again = cache_.get(engine_, "Главная", 15, {});
  EXPECT_EQ(first, again);
  EXPECT_EQ(engine_.layouts_made, 1u);
  cache_.get(engine_, "Главная", 15.0001f, {});
  cache_.get(engine_, "Главная", 15, 200.0f);
  // One layout for the first two calls, then one each for the slightly different size and for the
  // added width.
  EXPECT_EQ(engine_.layouts_made, 3u);
  EXPECT_EQ(cache_.size(), 3u);
}

// The limit is 128 entries. A miss on a full cache drops them all and then stores the new layout,
// which leaves one entry.
TEST_F(TextCacheTest, The129thDistinctTextEmptiesTheCacheFirst) {
  for (int i = 0; i < 128; ++i) cache_.get(engine_, "текст " + std::to_string(i), 14, {});
  EXPECT_EQ(cache_.size(), 128u);  // the 128th is stored without a clear
  // Asking again for a held text never clears, however full the cache is.
  for (int i = 0; i < 128; ++i) cache_.get(engine_, "текст " + std::to_string(i), 14, {});
  EXPECT_EQ(cache_.size(), 128u);
  EXPECT_EQ(engine_.layouts_made, 128u);

  cache_.get(engine_, "текст 128", 14, {});
  EXPECT_EQ(cache_.size(), 1u);
  EXPECT_TRUE(cache_.contains("текст 128", 14, {}));
  EXPECT_FALSE(cache_.contains("текст 0", 14, {}));
}

TEST_F(TextCacheTest, ALayoutHeldByACallerOutlivesAClear) {
  const auto held = cache_.get(engine_, "держу", 14, {});
  // The held text is the first entry and the numbers 0 to 126 fill the cache to 128, so the
  // request for 127 clears it while the caller still has the layout.
  for (int i = 0; i < 200; ++i) cache_.get(engine_, std::to_string(i), 14, {});
  ASSERT_EQ(held->lines.size(), 1u);
  // Five Cyrillic letters are ten bytes in UTF-8 but give five glyphs.
  EXPECT_EQ(held->lines[0].runs[0].glyphs.size(), 5u);
}

// Each line is placed at y plus its distance from the first baseline. The baselines 16 and 41 with
// y 100 therefore give 100 and 125. The transform is stored on the run and not applied to the
// glyph positions.
TEST(PushGlyphRuns, TheFirstBaselineLandsOnYAndLaterLinesKeepTheirSpacing) {
  test::FakeTextEngine engine;
  const TextLayout layout = engine.layout_text("ab\ncd", 20, {});  // lines 25 high, baseline 16
  DrawList list;
  const Affine t = Affine::scale(2);
  push_glyph_runs(list, layout, 10, 100, kText, t);
  ASSERT_EQ(list.size(), 2u);
  const auto& first = std::get<GlyphRun>(list.commands[0]);
  const auto& second = std::get<GlyphRun>(list.commands[1]);
  EXPECT_EQ(first.glyphs, (std::vector<Glyph>{{'a', 10, 100}, {'b', 20, 100}}));
  EXPECT_EQ(second.glyphs, (std::vector<Glyph>{{'c', 10, 125}, {'d', 20, 125}}));
  EXPECT_EQ(first.transform, t);
  EXPECT_EQ(first.color, kText);
  EXPECT_EQ(first.font_size, 20.0f);
}

TEST(PushGlyphRuns, RunsWithoutGlyphsStillPushAndNoLinesPushNothing) {
  DrawList list;
  push_glyph_runs(list, TextLayout{}, 0, 0, kText, {});
  EXPECT_TRUE(list.empty());
  TextLayout layout;
  // The one line holds two empty runs and each still becomes a command, so the number of commands
  // follows the runs, not the glyphs.
  layout.lines.push_back({.baseline = 12, .runs = {LayoutRun{}, LayoutRun{}}});
  push_glyph_runs(list, layout, 0, 0, kText, {});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(std::get<GlyphRun>(list.commands[0]).glyphs.empty());
}

class DrawTextTest : public ::testing::Test {
 protected:
  // The canvas points at the fixture's list, engine and cache, so what is drawn through it can be
  // checked in those members.
  Canvas canvas(std::optional<double> scale) { return Canvas{list_, scale, &engine_, &cache_}; }

  test::FakeTextEngine engine_;
  TextLayoutCache cache_;
  DrawList list_;
};

TEST_F(DrawTextTest, PutsTheFirstBaselineAtYAtAnyScale) {
  for (const std::optional<double> scale : {std::optional<double>{}, std::optional<double>{1.25},
                                            std::optional<double>{2.0}}) {
    // The cache is kept from one scale to the next while the list is emptied, so the single layout
    // counted at the end covers all three scales.
    list_.clear();
    Canvas c = canvas(scale);
    draw_text(c, "Войти", 30, 45, 17, kText);
    ASSERT_EQ(list_.size(), 1u);
    const auto& run = std::get<GlyphRun>(list_.commands[0]);
    for (const auto& g : run.glyphs) EXPECT_EQ(g.y, 45.0f);
    EXPECT_EQ(run.glyphs.front().x, 30.0f);
    // A canvas without a scale draws as if the scale were 1. Positions stay unscaled and the
    // transform carries the scale.
    EXPECT_EQ(run.transform, Affine::scale(scale.value_or(1.0)));
  }
  EXPECT_EQ(engine_.layouts_made, 1u);  // a change of scale reuses the layout
}

TEST_F(DrawTextTest, TheEmptyTextDrawsNothingButTakesAnEntry) {
  Canvas c = canvas(std::nullopt);
  draw_text(c, "", 0, 10, 14, kText);
  EXPECT_TRUE(list_.empty());
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(DrawTextTest, ClippedTextIsWrappedAtTheWidthInsideAPairedClip) {
  Canvas c = canvas(1.5);
  // 10 px per character at size 20: "aaaa bbbb cccc" wraps at 100 into "aaaa bbbb" and "cccc".
  draw_clipped_text(c, "aaaa bbbb cccc", {10, 20, 110, 50}, 20, kText);
  // The clip, one run for each of the two lines, and the matching pop.
  ASSERT_EQ(list_.size(), 4u);
  const auto& clip = std::get<PushClip>(list_.commands[0]);
  EXPECT_EQ(std::get<Rect>(clip.shape), (Rect{10, 20, 110, 50}));
  EXPECT_EQ(clip.transform, Affine::scale(1.5));
  EXPECT_TRUE(std::holds_alternative<PopClip>(list_.commands[3]));
  EXPECT_TRUE(clips_balanced(list_));
  const auto& line1 = std::get<GlyphRun>(list_.commands[1]);
  const auto& line2 = std::get<GlyphRun>(list_.commands[2]);
  EXPECT_EQ(line1.glyphs.front().y, 40.0f);  // one font size below the top
  EXPECT_EQ(line1.glyphs.size(), 9u);
  // The second line follows the first by the line height of 25: 40 + 25 = 65.
  EXPECT_EQ(line2.glyphs.front().y, 65.0f);
  // The wrap width is that of the rectangle, 110 - 10 = 100, before scaling, and it is part of the
  // cache key.
  EXPECT_TRUE(cache_.contains("aaaa bbbb cccc", 20, 100.0f));
}

}  // namespace
}  // namespace qb::graphics
