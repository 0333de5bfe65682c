// Presses, the pointer cursor, the settings scrollbar, scrolling and Tab focus.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "interface/input.hpp"
#include "interface/text_field.hpp"

namespace qb::ui {
namespace {

using A = InterfaceAction;

TEST(Focus, TabWrapsShiftReversesAndNothingFocusedStartsAtAnEnd) {
  auto w = test::make_window();
  auto& s = w.s();
  test::build(s);
  const auto order = test::controls(s);
  // Home records two controls of its own, four tabs, two window buttons, then play and console.
  ASSERT_EQ(order.size(), 10u);
  struct Case {
    ControlId from;
    bool shift;
    ControlId to;
  };
  // An empty id means that nothing has focus. A focused control that the frame no longer holds
  // counts the same way, so Tab starts again from the first region.
  const Case cases[] = {
      {{}, false, order.front()},
      {{}, true, order.back()},
      {order.back(), false, order.front()},
      {order.front(), true, order.back()},
      {order[2], false, order[3]},
      {order[3], true, order[2]},
      {{A::Install, 0}, false, order.front()},  // not in this frame
  };
  for (const Case& c : cases) {
    s.focused_control = c.from;
    s.shift_down = c.shift;
    move_keyboard_focus(s);
    EXPECT_EQ(s.focused_control, c.to);
  }
}

// No frame is built here, so there is nothing to move to, and even a focus that names no recorded
// region must stay as it was.
TEST(Focus, NoRegionsDoNothing) {
  auto w = test::make_window();
  auto& s = w.s();
  s.focused_control = {A::Install, 0};
  move_keyboard_focus(s);
  EXPECT_EQ(s.focused_control, (ControlId{A::Install, 0}));
}

TEST(Focus, TabOntoTheFieldSelectsItsTextAndSettingsControlsScrollIntoView) {
  auto w = test::make_window(1, 1200, 500);
  auto& s = w.s();
  s.screen = Screen::Settings;
  test::build(s);
  // The third channel is recorded just before the address field, so a single Tab lands on the
  // field.
  s.focused_control = {A::SelectReleaseChannel, 2};
  move_keyboard_focus(s);
  EXPECT_EQ(s.focused_control, (ControlId{A::FocusServerAddress, 0}));
  ASSERT_TRUE(s.editing);
  // Arriving by Tab selects from 0 to the end of the address, while a press on the field only
  // places the caret.
  EXPECT_EQ(s.editor->selection(), (std::pair<std::size_t, std::size_t>{0, s.settings_form.server_address.size()}));

  // The last switch of "Игра и трей" lies below the viewport: Tab scrolls it in with 6 to spare.
  s.settings_section = SettingsSection::GameAndTray;
  // The offset is zeroed before the build so that the rectangle read below is the unscrolled one.
  s.scroll_offset = 0;
  test::build(s);
  const HitRegion* last = test::find_region(s, A::ToggleHideToTrayOnClose);
  ASSERT_NE(last, nullptr);
  s.focused_control = {A::ToggleHideToTrayAfterLaunch, 0};
  move_keyboard_focus(s);
  EXPECT_EQ(s.focused_control, (ControlId{A::ToggleHideToTrayOnClose, 0}));
  // The rectangle was recorded at offset 0, so the difference is how far the row reaches past the
  // viewport's lower edge. A row ending 94 below it needs an offset of 100, unless max_scroll is
  // smaller.
  EXPECT_DOUBLE_EQ(s.scroll_offset, std::min(s.max_scroll, last->rect.y1 - s.settings_viewport.y1 + 6));
  // Onto a tab never scrolls.
  const double offset = s.scroll_offset;
  // The regions still describe offset 0 until this build records them at the new one.
  test::build(s);
  s.focused_control = {A::ShowScreen, 3};  // the next is a window button
  move_keyboard_focus(s);
  EXPECT_EQ(s.scroll_offset, offset);
}

// Maintenance starts after the frame was built, so the field is still among the regions. Focus
// moves onto it all the same; only the editing is refused.
TEST(Focus, TabOntoTheFieldWhileMaintenanceRunsDoesNotStartEditing) {
  auto w = test::settings_window(SettingsSection::Connection);
  auto& s = w.s();
  s.maintenance_busy = true;
  s.focused_control = {A::SelectReleaseChannel, 2};
  move_keyboard_focus(s);
  EXPECT_EQ(s.focused_control, (ControlId{A::FocusServerAddress, 0}));
  EXPECT_FALSE(s.editing);
}

TEST(Press, EmptySpaceEndsEditingAndFallsToTheFrame) {
  auto w = test::make_window();
  auto& s = w.s();
  s.screen = Screen::Settings;
  test::build(s);
  // Editing has to be on before the press, or the check that the press ended it would prove
  // nothing.
  focus_text_field(s, false);
  test::point_at(s, 600, 650);
  EXPECT_FALSE(handle_pointer_press(s));
  EXPECT_FALSE(s.editing);
  test::point_at(s, 420, 40);  // a tab: true, nothing runs on the press
  EXPECT_TRUE(handle_pointer_press(s));
  // Argument 0 is the Home tab, so a switch made on the press would show as a changed screen
  // below.
  EXPECT_EQ(s.pressed_control, (ControlId{A::ShowScreen, 0}));
  EXPECT_EQ(s.screen, Screen::Settings);
}

TEST(Press, TheFieldStartsEditingOnlyWhenAllowed) {
  struct Case {
    bool busy, moving, session;
    bool edits;
  };
  // The first row allows editing; each of the others breaks exactly one condition: no maintenance,
  // no folder move, a signed-in player.
  const Case cases[] = {{false, false, true, true}, {true, false, true, false}, {false, true, true, false},
                        {false, false, false, false}};
  for (const Case& c : cases) {
    auto w = test::make_window();
    auto& s = w.s();
    s.screen = Screen::Settings;
    test::build(s);
    // The state changes after the build, so the field's region exists in every case and the press
    // has to look at the current state. A refused press still counts as a press on the field.
    s.maintenance_busy = c.busy;
    s.folder_move = c.moving;
    if (!c.session) s.signed_in_player.reset();
    const HitRegion* field = test::find_region(s, A::FocusServerAddress);
    ASSERT_NE(field, nullptr);
    // 20 px inside the right edge is past the end of the short address, which is why the caret
    // lands behind its last character.
    test::point_at(s, field->rect.x1 - 20, field->rect.y0 + 20);
    EXPECT_TRUE(handle_pointer_press(s));
    EXPECT_EQ(s.pressed_control, (ControlId{A::FocusServerAddress, 0}));
    EXPECT_EQ(s.editing, c.edits);
    if (c.edits) {
      // A press places the caret (at the end here) and selects nothing.
      EXPECT_EQ(s.editor->anchor(), s.editor->focus());
      EXPECT_EQ(s.editor->focus(), s.editor->text().size());
    }
  }
}

TEST(Scrollbar, PressJumpsDragFollowsAndClamps) {
  auto w = test::settings_window(SettingsSection::GameAndTray, 1200, 500);
  auto& s = w.s();
  ASSERT_TRUE(s.scrollbar);
  const auto bar = *s.scrollbar;
  const double x = (bar.track.x0 + bar.track.x1) / 2;
  // The distance the thumb's top can move, which maps onto 0..max_scroll. With a track of 300 and
  // a thumb of 100 it is 200, so a top 50 below the track's start means a quarter of max_scroll.
  const double travel = bar.track.height() - bar.thumb.height();
  // Below the thumb: the thumb centres on the pointer.
  const double y = bar.thumb.y1 + 10;
  test::point_at(s, x, y);
  EXPECT_TRUE(handle_pointer_press(s));
  // The grab offset is the pointer's distance from the thumb's top. Half the height keeps the
  // thumb centred while the drag goes on.
  EXPECT_DOUBLE_EQ(s.scrollbar_grab_offset, bar.thumb.height() / 2);
  // The tolerance is wider here because point_at stores the pointer as float.
  EXPECT_NEAR(s.scroll_offset, std::min(s.max_scroll, (y - bar.thumb.height() / 2 - bar.track.y0) / travel * s.max_scroll),
              1e-3);
  test::point_at(s, x, 10000);
  drag_scrollbar(s);
  EXPECT_DOUBLE_EQ(s.scroll_offset, s.max_scroll);
  test::point_at(s, x, -100);
  drag_scrollbar(s);
  EXPECT_DOUBLE_EQ(s.scroll_offset, 0);
  s.pressed_control = {};
  test::point_at(s, x, 10000);
  drag_scrollbar(s);
  EXPECT_DOUBLE_EQ(s.scroll_offset, 0);  // not held: nothing
}

TEST(Scroll, ScrollByClampsAndRedrawsOnlyOnChange) {
  auto w = test::make_window();
  auto& s = w.s();
  // Set by hand, since no frame is built to work it out. From 0, -230 clamps back to 0 and asks
  // for no redraw; +230 stops at 100 and asks for one; the next +230 changes nothing.
  s.max_scroll = 100;
  const int before = w.window->redraw_requests;
  scroll_by(s, -230);
  EXPECT_EQ(w.window->redraw_requests, before);
  scroll_by(s, 230);
  EXPECT_EQ(s.scroll_offset, 100);
  EXPECT_EQ(w.window->redraw_requests, before + 1);
  scroll_by(s, 230);
  EXPECT_EQ(w.window->redraw_requests, before + 1);
}

TEST(Cursor, ByControlAndHold) {
  struct Case {
    Screen screen;
    SettingsSection section;
    A under;
    ControlId pressed;
    bool animation;
    CursorKind expect;
  };
  // What is held wins over what lies under the pointer: in the last row the scrollbar keeps the
  // grabbing cursor over empty space. A running window animation turns the pointer cursor back to
  // the default.
  const Case cases[] = {
      {Screen::Home, SettingsSection::Connection, A::None, {}, false, CursorKind::Default},
      {Screen::Home, SettingsSection::Connection, A::OpenProfile, {}, false, CursorKind::Pointer},
      {Screen::Home, SettingsSection::Connection, A::OpenProfile, {}, true, CursorKind::Default},
      {Screen::Settings, SettingsSection::Connection, A::FocusServerAddress, {}, false, CursorKind::Text},
      {Screen::Settings, SettingsSection::GameAndTray, A::MemoryLimitSlider, {}, false, CursorKind::Pointer},
      {Screen::Settings, SettingsSection::GameAndTray, A::MemoryLimitSlider, {A::MemoryLimitSlider, 0}, false,
       CursorKind::Grabbing},
      {Screen::Home, SettingsSection::Connection, A::None, {A::Scrollbar, 0}, false, CursorKind::Grabbing},
  };
  for (const Case& c : cases) {
    auto w = test::make_window();
    auto& s = w.s();
    s.screen = c.screen;
    s.settings_section = c.section;
    test::build(s);
    if (c.under == A::None) {
      test::point_at(s, 600, 500);
    } else {
      const HitRegion* r = test::find_region(s, c.under);
      ASSERT_NE(r, nullptr);
      // The centre of the visible part, not of the whole rectangle, since a clipped region can be
      // hit only where it shows.
      test::point_at(s, (r->visible.x0 + r->visible.x1) / 2, (r->visible.y0 + r->visible.y1) / 2);
    }
    // The hold is written straight into the state, so no press handling takes part in this test.
    s.pressed_control = c.pressed;
    if (c.animation) s.animation = WindowAnimation{s.now(), kAppearDuration, AnimationKind::Appear};
    update_hover_cursor(s);
    EXPECT_EQ(w.window->cursor, c.expect) << int(c.under);
  }
}

}  // namespace
}  // namespace qb::ui
