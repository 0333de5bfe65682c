// The memory slider, the gigabyte labels and the settings screen's notices.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "interface/screens.hpp"

namespace qb::ui {
namespace {

using A = InterfaceAction;

TEST(Gigabytes, Labels) {
  // Values are rounded to two decimals, trailing zeros are dropped and a comma is the separator.
  // 16297 / 1024 = 15.915 gives 15,92, so digits are not just cut off, while 1152 / 1024 = 1.125,
  // an exact tie, gives 1,12.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {4096, "4"}, {1536, "1,5"}, {1280, "1,25"}, {1152, "1,12"}, {16297, "15,92"}, {1024, "1"}, {1100, "1,07"}};
  for (auto [mib, text] : cases) EXPECT_EQ(format_gigabytes(mib), text) << mib;
}

// A settings window with the memory section open. The maximum must be set before the build,
// because the build lays out the track and its ticks from it.
struct Slider {
  test::Window w;
  explicit Slider(std::uint32_t max) : w(test::make_window()) {
    auto& s = w.s();
    s.memory_max_mib = max;
    s.screen = Screen::Settings;
    s.settings_section = SettingsSection::GameAndTray;
    test::build(s);
  }
  shell::AppState& s() { return w.s(); }
  // Puts the pointer at a fraction of the track's width, marks the slider as pressed and runs one
  // drag step. Fractions below 0 or above 1 place the pointer beyond the ends. The track must have
  // been built, since it is read without a check.
  std::uint32_t drag_to(double fraction) {
    const Rect t = *s().slider_track;
    test::point_at(s(), t.x0 + fraction * t.width(), (t.y0 + t.y1) / 2);
    s().pressed_control = {A::MemoryLimitSlider, 0};
    drag_memory_slider(s());
    return s().settings_form.memory_mib;
  }
};

TEST(MemorySlider, DragSnapsTo256AndTheEndIsTheMaximum) {
  struct Case {
    std::uint32_t max;
    double fraction;
    std::uint32_t expect;
  };
  // 16297 is not a whole number of 256 steps above 1024 (15273 / 256 = 59.7), so the right end has
  // to give the maximum itself and not the nearest step. With a maximum of 1024 the range is empty
  // and any position gives 1024.
  const Case cases[] = {
      {16297, 1.0, 16297}, {16297, 2.0, 16297}, {16297, 0.0, 1024}, {16297, -1.0, 1024},
      {16297, 0.5, 1024 + 256 * 30},  // 0.5 × 15273 / 256 = 29.8 → 30
      {1024, 0.7, 1024},              {1024, 1.0, 1024},
  };
  for (const Case& c : cases) {
    Slider slider(c.max);
    EXPECT_EQ(slider.drag_to(c.fraction), c.expect) << c.max << " " << c.fraction;
  }
}

TEST(MemorySlider, ATrackSqueezedToNothingHoldsTheMinimum) {
  auto w = test::make_window(1, 200, 710);
  auto& s = w.s();
  s.screen = Screen::Settings;
  s.settings_section = SettingsSection::GameAndTray;
  s.settings_form.memory_mib = 4096;
  test::build(s);
  ASSERT_TRUE(s.slider_track);
  // Makes sure the narrow window really leaves no track. Dividing the pointer's distance by such a
  // width would be meaningless, so the drag must fall back to the minimum, even from 4096.
  ASSERT_LE(s.slider_track->width(), 0);
  test::point_at(s, 150, 100);
  s.pressed_control = {A::MemoryLimitSlider, 0};
  drag_memory_slider(s);
  EXPECT_EQ(s.settings_form.memory_mib, 1024u);
}

TEST(MemorySlider, KeysAndClampsAndTheSaveDeadline) {
  Slider slider(16297);
  auto& s = slider.s();
  s.settings_form.memory_mib = 16297;
  // 16553 is held at 16297, the value already set. The change is judged after clamping, so
  // pressing against the end does not arm a save.
  set_memory_limit(s, 16297 + 256);
  EXPECT_FALSE(s.settings_save_at);  // unchanged: nothing armed
  s.settings_form.memory_mib = 1100;
  // 844 is raised to the minimum of 1024, which differs from 1100, so this time the save is armed
  // 330 ms ahead.
  set_memory_limit(s, 1100 - 256);  // Left arrow
  EXPECT_EQ(s.settings_form.memory_mib, 1024u);
  ASSERT_TRUE(s.settings_save_at);
  EXPECT_EQ(*s.settings_save_at, s.now() + std::chrono::milliseconds(330));
}

// The ticks of the slider: short vertical lines below the track.
std::vector<double> tick_xs(const shell::AppState& s) {
  std::vector<double> xs;
  const Rect t = *s.slider_track;
  for (const auto& c : s.draw_list.commands) {
    if (auto* st = std::get_if<graphics::Stroke>(&c)) {
      const auto b = st->path.control_bounds();
      // Ticks are told apart from other strokes by shape alone: no width, and running from 4 to 8
      // below the track. The comparison is exact, so a change to how ticks are drawn has to be
      // repeated here.
      if (b.x0 == b.x1 && b.y0 == t.y1 + 4 && b.y1 == t.y1 + 8) xs.push_back(b.x0);
    }
  }
  return xs;
}

TEST(MemorySlider, TicksAndLabels) {
  Slider big(16297);
  const Rect t = *big.s().slider_track;
  const auto xs = tick_xs(big.s());
  // The range is 15273 / 1024 = 14.9 GiB, or 14 whole ones; a fifth tick at 15 would lie beyond
  // the end. Positions are measured from the 1024 MiB minimum, so the first tick sits at 3072 /
  // 15273 of the width.
  ASSERT_EQ(xs.size(), 4u);  // g 14, step 3: 3, 6, 9 and 12 GiB above the minimum
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(xs[k - 1], t.x0 + 3.0 * k * 1024 * t.width() / (16297 - 1024), 1e-9);
  Slider none(1024);
  EXPECT_TRUE(tick_xs(none.s()).empty());
}

TEST(SettingsScreen, ANoticeGrowsTheContentAndScrolls) {
  auto w = test::settings_window(SettingsSection::Maintenance, 1200, 600);
  auto& s = w.s();
  EXPECT_EQ(s.max_scroll, 0);
  EXPECT_FALSE(s.scrollbar);
  // One long unbroken word is followed by 60 repeats of a phrase, enough wrapped lines to outgrow
  // a window 600 high. The scroll range and scrollbar follow only with the next build.
  s.maintenance_message = std::string(30, 'x') + " " + [] {
    std::string t;
    for (int i = 0; i < 60; ++i) t += "длинное сообщение ";
    return t;
  }();
  test::build(s);
  EXPECT_GT(s.max_scroll, 0);
  EXPECT_TRUE(s.scrollbar);
}

TEST(SettingsScreen, ChannelCheckOnlyOnWideButtons) {
  // The two window widths put the button on either side of the 120 limit, and the check below
  // confirms this before the stroke is looked for.
  for (double w : {1200.0, 600.0}) {
    auto win = test::make_window(1, w, 710);
    auto& s = win.s();
    s.screen = Screen::Settings;
    test::build(s);
    const HitRegion* channel = test::find_region(s, A::SelectReleaseChannel, 0);
    ASSERT_NE(channel, nullptr);
    const bool wide = channel->rect.width() >= 120;
    EXPECT_EQ(wide, w == 1200.0);
    // A check stroke ends 15 left of a wide selected button's right edge plus 7.
    bool check = false;
    for (const auto& c : s.draw_list.commands) {
      if (auto* st = std::get_if<graphics::Stroke>(&c)) {
        const auto b = st->path.control_bounds();
        // The check reaches from 21 to 8 left of the button's right edge, and both ends must
        // match, so that another stroke is not mistaken for it.
        check |= std::abs(b.x1 - (channel->rect.x1 - 15 + 7)) < 1e-9 && std::abs(b.x0 - (channel->rect.x1 - 15 - 6)) < 1e-9;
      }
    }
    EXPECT_EQ(check, wide) << w;
  }
}

}  // namespace
}  // namespace qb::ui
