// Frame rendering, window animations, the rounded region and screen fades.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.hpp"
#include "interface/input.hpp"
#include "interface/renderer.hpp"

namespace qb::ui {
namespace {

using namespace std::chrono_literals;

// Here k is the scale and d the downward shift in pixels. Minimize and HideToTray end alike, at 13
// % and 0.4 of the height, while Appear and ExitApp scale in place with no shift.
TEST(Animation, ScaleAndShiftAtSetInstants) {
  struct Case {
    AnimationKind kind;
    double t;
    double k;
    double d;  // for a client height of 1000
  };
  // The middle Appear row follows 1 − (1 + 8t)e^(−8t), which is 1 − 5e^(−4) at t = 0.5. Dividing
  // by the curve's value at t = 1, 1 − 9e^(−8) = 0.99698, makes the animation end at a scale of
  // exactly 1. The ExitApp row at 0.5 uses 0.25, the square of the time, so it starts slowly.
  const Case cases[] = {
      {AnimationKind::Appear, 0, 0.79, 0},
      {AnimationKind::Appear, 1, 1.0, 0},
      {AnimationKind::Appear, 0.5, 0.79 + 0.21 * (1 - 5 * std::exp(-4.0)) / 0.9969808363488774, 0},
      {AnimationKind::Minimize, 0, 1, 0},
      {AnimationKind::Minimize, 0.5, 1 - 0.87 * 0.5, 0.4 * 0.5 * 1000},
      {AnimationKind::Minimize, 1, 0.13, 400},
      {AnimationKind::HideToTray, 1, 0.13, 400},
      {AnimationKind::ExitApp, 0.5, 1 - 0.89 * 0.25, 0},
      {AnimationKind::ExitApp, 1, 0.11, 0},
  };
  for (const Case& c : cases) {
    const auto tr = animation_transform(c.kind, c.t, 1000);
    EXPECT_NEAR(tr.k, c.k, 1e-12) << int(c.kind) << " " << c.t;
    EXPECT_NEAR(tr.d, c.d, 1e-9) << int(c.kind) << " " << c.t;
  }
  // Progress is the elapsed time over the duration, held between 0 and 1: 180 ms of 360 ms gives
  // 0.5, a time before the start gives 0 and a late frame gives 1.
  const Instant start = Instant{} + 5s;
  const WindowAnimation a{start, kMinimizeDuration, AnimationKind::Minimize};
  EXPECT_EQ(animation_progress(a, start - 1s), 0);
  EXPECT_NEAR(animation_progress(a, start + 180ms), 0.5, 1e-12);
  EXPECT_EQ(animation_progress(a, start + 2s), 1);
}

TEST(Fade, AlphaAtSetInstants) {
  // The fade lasts 0.22 s and is eased, not linear. A quarter of the way in, at 0.055 s, 3t² − 2t³
  // = 0.15625, so alpha is 255 × 0.84375 = 215; a straight line would give 191. Halfway, 127.5
  // rounds up to 128. Times outside the range keep the end values.
  const std::pair<double, int> cases[] = {{0, 255}, {-1, 255}, {0.11, 128}, {0.22, 0}, {1, 0}, {0.055, 215}};
  for (auto [t, alpha] : cases) EXPECT_EQ(fade_alpha(t), alpha) << t;
}

TEST(Render, SkipsHiddenWindowsAndShowsCleanFramesWithoutRebuilding) {
  auto w = test::make_window();
  auto& s = w.s();
  // Each pass sets one of the four conditions and clears the others, so every one of them has to
  // stop the frame alone. The dirty flag must survive a skipped frame, or the pending change would
  // not be drawn when the window comes back.
  for (int i = 0; i < 4; ++i) {
    s.hidden = i == 0;
    s.minimised = i == 1;
    s.occluded = i == 2;
    w.window->minimized = i == 3;
    render_frame(s);
    EXPECT_TRUE(s.dirty);
    EXPECT_EQ(s.renderer.frames_presented, 0u);
  }
  // The last pass left the window minimised, so this has to be undone before the zero height can
  // be tested as a reason of its own.
  w.window->minimized = false;
  w.window->resize({1200, 0});
  render_frame(s);
  EXPECT_EQ(s.renderer.frames_presented, 0u);
  w.window->resize({1200, 710});
  render_frame(s);
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(s.renderer.frames_built, 1u);
  EXPECT_EQ(s.renderer.frames_presented, 1u);
  // The size of the draw list is kept to show that presenting a clean frame neither clears the
  // list nor appends to it.
  const auto commands = s.draw_list.size();
  render_frame(s);  // nothing changed: shown again, not rebuilt
  EXPECT_EQ(s.renderer.frames_built, 1u);
  EXPECT_EQ(s.renderer.frames_presented, 2u);
  EXPECT_EQ(s.draw_list.size(), commands);
  s.dirty = true;
  render_frame(s);
  EXPECT_EQ(s.renderer.frames_built, 2u);
}

TEST(Render, TheBackdropIsKeptPerFrameSizeAndLayout) {
  // The default window of 1200 × 710 becomes 1800 × 1065 physical pixels at scale 1.5, and the
  // cached layer has that physical size.
  auto w = test::make_window(1.5);
  auto& s = w.s();
  render_frame(s);
  const auto first = s.background_cache.layer;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width(), 1800);
  EXPECT_EQ(first->height(), 1065);
  // A changed status needs a rebuilt frame but leaves the backdrop as it was, so the very same
  // layer must still be in the cache.
  s.status_text = "Другой статус";
  s.dirty = true;
  render_frame(s);
  EXPECT_EQ(s.background_cache.layer, first);
  s.screen = Screen::AboutWorld;  // a darker shading than on the home screen
  s.dirty = true;
  render_frame(s);
  EXPECT_NE(s.background_cache.layer, first);
  const auto about = s.background_cache.layer;
  // The dirty flag is not set here: the new size alone must replace the layer. The size given to
  // resize is physical, so the layer is 1500 wide even at scale 1.5.
  w.window->resize({1500, 900});
  render_frame(s);
  EXPECT_NE(s.background_cache.layer, about);
  EXPECT_EQ(s.background_cache.layer->width(), 1500);
}

TEST(Render, TheFramePaintsTheBackgroundAndIsOpaque) {
  auto w = test::make_window(1.5);
  auto& s = w.s();
  // Without an image the plain background colour shows, and without a signed-in player the overlay
  // covers it; the expected mix below relies on both.
  s.background_image.reset();
  s.signed_in_player.reset();
  render_frame(s);
  ASSERT_TRUE(w.window->screen());
  const auto* corner = w.window->screen()->pixel(900, 5);
  // #0B111A under the sign-in overlay #0A0C19 at 0.82 (premultiplied BGRA, opaque).
  EXPECT_EQ(corner[3], 255);
  // Red is 0.82 × 10 + 0.18 × 11 = 10.18 and blue 0.82 × 25 + 0.18 × 26 = 25.18; the tolerance
  // leaves room for rounding in the blend.
  EXPECT_NEAR(corner[2], 0.82 * 10 + 0.18 * 11, 1.5);
  EXPECT_NEAR(corner[0], 0.82 * 25 + 0.18 * 26, 1.5);
}

TEST(Render, AnimationsScaleTheLastFrameAndShapeTheRegion) {
  auto w = test::make_window();
  auto& s = w.s();
  render_frame(s);
  ASSERT_TRUE(w.window->region);
  EXPECT_EQ(*w.window->region, (Rect{0, 0, 1200, 710}));
  // Starting 360 ms ago puts the animation at its very end: scale 0.13 and a shift of 0.4 × 710 =
  // 284 pixels. The dirty flag is set as well, to show that an animated frame does not rebuild.
  s.animation = WindowAnimation{s.now() - 360ms, kMinimizeDuration, AnimationKind::Minimize};
  s.dirty = true;
  render_frame(s);
  EXPECT_EQ(s.renderer.frames_built, 1u);  // scaled, not rebuilt
  ASSERT_TRUE(w.window->last_present);
  const auto& p = *w.window->last_present;
  // 13 % of the frame about the centre, 40 % of the height lower: x 522 to 678, y 592.85 to 685.15.
  EXPECT_EQ(p.x, 522);
  // The presented rectangle is widened to whole pixels: 592.85 goes down to 592 and 685.15 up to
  // 686, which gives the height of 94. The region checked below keeps its fractions.
  EXPECT_EQ(p.y, 592);
  EXPECT_EQ(p.width, 156);
  EXPECT_EQ(p.height, 94);
  const Rect region = *w.window->region;
  EXPECT_NEAR(region.x0, 600 - 0.13 * 600, 1e-9);
  EXPECT_NEAR(region.y0, 355 - 0.13 * 355 + 0.4 * 710, 1e-9);
  EXPECT_NEAR(region.y1, 685.15, 1e-9);
  const auto calls = w.window->region_calls.size();
  render_frame(s);
  EXPECT_EQ(w.window->region_calls.size(), calls);  // the same region is not set again
  s.animation.reset();
  // A maximised window has no region at all, so the shape must be removed, and set again once the
  // window is restored.
  s.maximised = true;
  sync_window_region(s);
  EXPECT_FALSE(w.window->region);
  s.maximised = false;
  sync_window_region(s);
  EXPECT_EQ(*w.window->region, (Rect{0, 0, 1200, 710}));
}

TEST(Render, ARefusedRegionIsTriedAgain) {
  auto w = test::make_window();
  w.window->refuse_region = true;
  render_frame(w.s());
  // A refused region must not be remembered as applied. If it were, the next frame would take it
  // for unchanged and skip it, and the window would keep the wrong shape.
  EXPECT_FALSE(w.s().applied_region);
  w.window->refuse_region = false;
  render_frame(w.s());
  EXPECT_TRUE(w.s().applied_region);
}

TEST(Render, AResizeDuringAppearRestartsIt) {
  auto w = test::make_window();
  auto& s = w.s();
  render_frame(s);
  s.animation = WindowAnimation{s.now() - 300ms, kAppearDuration, AnimationKind::Appear};
  w.window->resize({1000, 700});
  render_frame(s);
  // The start moves to the current time, so the window does not jump to a late stage at its new
  // size. The surface is made anew as well, unlike in an ordinary animated frame, which only
  // scales the last one.
  EXPECT_EQ(s.animation->start, s.now());
  EXPECT_EQ(s.renderer.surface->width(), 1000);
}

TEST(SwitchScreen, SnapshotRowsByScaleAndHeight) {
  struct Case {
    double scale;
    double h;
    int top;
    int rows;
  };
  // The rows agree with a strip from 74 below the top to 108 above the bottom, in logical units.
  // At scale 1.25 the top is 92.5, cut to 92, and the bottom is 492 × 1.25 = 615, which leaves 523
  // rows. A height of 182 = 74 + 108 leaves nothing to copy, so there is no fade.
  const Case cases[] = {{1, 600, 74, 418}, {1.25, 600, 92, 523}, {1, 182, 0, 0}};
  for (const Case& c : cases) {
    auto w = test::make_window(c.scale, 1200, c.h);
    auto& s = w.s();
    render_frame(s);
    switch_screen(s, Screen::AboutWorld);
    if (c.rows == 0) {
      EXPECT_FALSE(s.transition);
      continue;
    }
    ASSERT_TRUE(s.transition);
    EXPECT_EQ(s.transition->top, c.top);
    EXPECT_EQ(s.transition->snapshot.height(), c.rows);
    EXPECT_FALSE(s.transition->start);
    // Its clock starts with the next rebuilt frame, which lays it over the new screen.
    s.dirty = true;
    render_frame(s);
    ASSERT_TRUE(s.transition->start);
    EXPECT_EQ(w.window->last_present->overlay_alpha, 255);
    // The clock is fixed by hand, so the alpha is exact: 110 ms is half of the 220 ms fade. The
    // next step reaches 310 ms, past the end, and the overlay must be gone.
    s.clock.fixed = s.now() + 110ms;
    render_frame(s);
    EXPECT_EQ(w.window->last_present->overlay_alpha, 128);
    s.clock.fixed = s.now() + 200ms;
    render_frame(s);
    EXPECT_EQ(w.window->last_present->overlay, nullptr);
  }
}

TEST(SwitchScreen, ASecondSwitchDuringAFadeCopiesTheFrameAsLastRendered) {
  auto w = test::make_window();
  auto& s = w.s();
  render_frame(s);
  switch_screen(s, Screen::AboutWorld);
  s.dirty = true;
  render_frame(s);  // the about screen is now the frame; the home snapshot fades over it
  // The rows are copied out because the second switch replaces the transition and with it the
  // snapshot these pixels belong to.
  const std::vector<std::uint8_t> home(s.transition->snapshot.pixels(),
                                       s.transition->snapshot.pixels() + s.transition->snapshot.stride() * 10);
  switch_screen(s, Screen::Profile);
  ASSERT_TRUE(s.transition);
  EXPECT_FALSE(s.transition->start);
  const auto& snapshot = s.transition->snapshot;
  // The new copy is the about screen, not the fading home snapshot laid over it.
  EXPECT_TRUE(std::equal(snapshot.pixels(), snapshot.pixels() + snapshot.stride() * 10,
                         s.renderer.surface->pixels() + s.renderer.surface->stride() * 74));
  // Guards the comparison above: if both screens looked the same in these rows, it would prove
  // nothing.
  EXPECT_FALSE(std::equal(home.begin(), home.end(), snapshot.pixels()));
}

TEST(SwitchScreen, StateChangesAndWhenNoFadeIsTaken) {
  struct Case {
    const char* name;
    std::function<void(shell::AppState&)> setup;
    bool fade;
  };
  const Case cases[] = {
      {"shown", [](auto&) {}, true},
      {"animating", [](auto& s) { s.animation = WindowAnimation{s.now(), kAppearDuration, AnimationKind::Appear}; }, false},
      {"hidden", [](auto& s) { s.hidden = true; }, false},
      {"occluded", [](auto& s) { s.occluded = true; }, false},
      {"console window", [](auto& s) { s.console_mode = true; }, false},
  };
  for (const Case& c : cases) {
    auto w = test::make_window();
    auto& s = w.s();
    render_frame(s);
    // The state is changed only after a frame has been rendered, so a missing fade is due to that
    // state and not to the lack of a frame to copy.
    c.setup(s);
    s.scroll_offset = 40;
    s.settings_form.memory_mib = 2048;  // an edit whose save is pending
    s.settings_save_at = s.now() + 100ms;
    // The call counters are shared by the tests and keep growing, so only the difference is
    // compared.
    const int commits = test::commit_calls;
    switch_screen(s, Screen::Settings);
    EXPECT_EQ(s.transition.has_value(), c.fade) << c.name;
    EXPECT_EQ(s.screen, Screen::Settings);
    EXPECT_EQ(s.scroll_offset, 0);
    EXPECT_EQ(s.focused_control, (ControlId{InterfaceAction::ShowScreen, 3}));
    EXPECT_EQ(test::commit_calls, commits + 1) << c.name;
    EXPECT_EQ(s.settings_form.memory_mib, 2048u);  // the pending save was applied before the form was renewed
  }
  auto w = test::make_window();
  auto& s = w.s();
  render_frame(s);
  // The save is already due, yet switching to the current screen must leave it alone, along with
  // the focus.
  s.settings_save_at = s.now();
  s.focused_control = {InterfaceAction::PlayOrCloseGame, 0};
  const int commits = test::commit_calls;
  switch_screen(s, Screen::Home);  // already shown: nothing at all
  EXPECT_EQ(test::commit_calls, commits);
  EXPECT_FALSE(s.transition);
  EXPECT_EQ(s.focused_control, (ControlId{InterfaceAction::PlayOrCloseGame, 0}));
  const int polls = test::poll_calls;
  switch_screen(s, Screen::Console);
  EXPECT_EQ(test::poll_calls, polls + 1);
  // The console opens at its end: the offset is the largest double, beyond any content height,
  // whereas the settings screen opens at 0.
  EXPECT_EQ(s.scroll_offset, std::numeric_limits<double>::max());
}

}  // namespace
}  // namespace qb::ui
