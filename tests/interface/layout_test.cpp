// The frame's layouts as data: which controls each one records, in focus order, and where.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "interface/model.hpp"
#include "interface/screens.hpp"

namespace qb::ui {
namespace {

using A = InterfaceAction;

// The tables write arguments as plain ints; the cast is needed because an int variable may not
// narrow to uint8_t inside braces.
std::vector<ControlId> ids(std::initializer_list<std::pair<A, int>> list) {
  std::vector<ControlId> out;
  for (auto [a, arg] : list) out.push_back({a, static_cast<std::uint8_t>(arg)});
  return out;
}

// The first element spells out std::pair so that auto can deduce the list's type; the others are
// converted to it.
const auto kTabsAndWindow = {std::pair{A::ShowScreen, 0}, {A::ShowScreen, 1}, {A::ShowScreen, 2}, {A::ShowScreen, 3},
                             {A::MinimizeWindow, 0},      {A::CloseWindow, 0}};

// Joins the three parts of a main screen in the order Tab walks them: the screen's own content,
// the tabs with the window buttons, then the bottom bar. While a launch is in progress the bar has
// no play button, so only the console button follows.
std::vector<ControlId> main_view(std::initializer_list<std::pair<A, int>> content, bool progress = false) {
  auto out = ids(content);
  for (auto c : ids(kTabsAndWindow)) out.push_back(c);
  if (progress) {
    out.push_back({A::OpenGameConsole, 0});
  } else {
    out.push_back({A::PlayOrCloseGame, 0});
    out.push_back({A::OpenGameConsole, 0});
  }
  return out;
}

// Each case starts from a new signed-in window on Home and changes only what its setup names. The
// whole sequence is compared, so a control that is extra, doubled or out of place fails the case.
TEST(Layouts, RegionsInFocusOrder) {
  struct Case {
    const char* name;
    std::function<void(shell::AppState&)> setup;
    std::vector<ControlId> expect;
  };
  const std::vector<Case> cases = {
      {"sign-in", [](auto& s) { s.signed_in_player.reset(); },
       ids({{A::SignIn, 0}, {A::CheckLauncherUpdate, 0}, {A::MinimizeWindow, 0}, {A::CloseWindow, 0}})},
      {"sign-in pending",
       [](auto& s) {
         // A pending sign-in shows a cancel control where the update check was.
         s.signed_in_player.reset();
         s.sign_in_pending = true;
       },
       ids({{A::SignIn, 0}, {A::CancelSignIn, 0}, {A::MinimizeWindow, 0}, {A::CloseWindow, 0}})},
      {"install (whatever the session)", [](auto& s) { s.install_screen = true; },
       ids({{A::ChooseInstallFolder, 0}, {A::Install, 0}, {A::MinimizeWindow, 0}, {A::CloseWindow, 0}})},
      {"install running",
       [](auto& s) {
         // Busy maintenance takes away both install controls and leaves just the window buttons.
         s.install_screen = true;
         s.maintenance_busy = true;
       },
       ids({{A::MinimizeWindow, 0}, {A::CloseWindow, 0}})},
      {"launcher update", [](auto& s) { s.update_text = "Обновление"; },
       ids({{A::MinimizeWindow, 0}, {A::CloseWindow, 0}})},
      {"console window",
       [](auto& s) {
         // The separate console window has neither tabs nor a bottom bar, and no minimise button.
         s.console_mode = true;
         s.screen = Screen::Console;
       },
       ids({{A::CopyGameLog, 0}, {A::CloseWindow, 0}})},
      {"home", [](auto&) {}, main_view({{A::OpenProfile, 0}, {A::EditServerAddress, 0}})},
      {"home launching", [](auto& s) { s.launch_progress = shell::LaunchProgress{10, "Запуск"}; },
       main_view({{A::OpenProfile, 0}, {A::EditServerAddress, 0}}, true)},
      {"about", [](auto& s) { s.screen = Screen::AboutWorld; }, main_view({{A::EditServerAddress, 0}})},
      {"console", [](auto& s) { s.screen = Screen::Console; }, main_view({})},
      {"profile", [](auto& s) { s.screen = Screen::Profile; },
       main_view({{A::SignOut, 0}, {A::SetSkinModel, 0}, {A::SetSkinModel, 1}})},
      {"profile custom skin",
       [](auto& s) {
         // A path in the form is enough to add the control that returns to the default skin; the
         // test creates no such file.
         s.screen = Screen::Profile;
         s.settings_form.custom_skin = "/nowhere/skin.png";
       },
       main_view({{A::SignOut, 0}, {A::SetSkinModel, 0}, {A::SetSkinModel, 1}, {A::UseDefaultSkin, 0}})},
      {"settings connection", [](auto& s) { s.screen = Screen::Settings; },
       main_view({{A::ShowSettingsSection, 0},
                  {A::ShowSettingsSection, 1},
                  {A::ShowSettingsSection, 2},
                  {A::ShowSettingsSection, 3},
                  {A::SelectReleaseChannel, 0},
                  {A::SelectReleaseChannel, 1},
                  {A::SelectReleaseChannel, 2},
                  {A::FocusServerAddress, 0}})},
      {"settings game",
       [](auto& s) {
         // At the default height of 710 this section records no scrollbar; the low window in the
         // next test adds one.
         s.screen = Screen::Settings;
         s.settings_section = SettingsSection::GameAndTray;
       },
       main_view({{A::ShowSettingsSection, 0},
                  {A::ShowSettingsSection, 1},
                  {A::ShowSettingsSection, 2},
                  {A::ShowSettingsSection, 3},
                  {A::MemoryLimitSlider, 0},
                  {A::ToggleConsoleOnLaunch, 0},
                  {A::ToggleTrayIcon, 0},
                  {A::ToggleHideToTrayAfterLaunch, 0},
                  {A::ToggleHideToTrayOnClose, 0}})},
      {"settings files",
       [](auto& s) {
         s.screen = Screen::Settings;
         s.settings_section = SettingsSection::Files;
       },
       main_view({{A::ShowSettingsSection, 0},
                  {A::ShowSettingsSection, 1},
                  {A::ShowSettingsSection, 2},
                  {A::ShowSettingsSection, 3},
                  {A::OpenGameFolder, 0},
                  {A::MoveGameFolder, 0},
                  {A::CreateDesktopShortcut, 0}})},
      {"settings maintenance",
       [](auto& s) {
         s.screen = Screen::Settings;
         s.settings_section = SettingsSection::Maintenance;
       },
       main_view({{A::ShowSettingsSection, 0},
                  {A::ShowSettingsSection, 1},
                  {A::ShowSettingsSection, 2},
                  {A::ShowSettingsSection, 3},
                  {A::CheckLauncherUpdate, 0},
                  {A::VerifyGameFiles, 0},
                  {A::CollectDiagnosticsReport, 0},
                  {A::ResetSettings, 0}})},
  };
  for (const Case& c : cases) {
    auto w = test::make_window();
    c.setup(w.s());
    test::build(w.s());
    EXPECT_EQ(test::controls(w.s()), c.expect) << c.name;
    EXPECT_TRUE(graphics::clips_balanced(w.s().draw_list)) << c.name;
  }
}

TEST(Layouts, SettingsScrollsAndGetsAScrollbarInALowWindow) {
  auto w = test::settings_window(SettingsSection::GameAndTray, 1200, 500);
  auto& s = w.s();
  ASSERT_TRUE(s.scrollbar);
  EXPECT_GT(s.max_scroll, 0);
  const auto ids = test::controls(s);
  // The four section buttons and the section's five controls take indices 0 to 8, so the scrollbar
  // comes right after the content and before the tabs.
  EXPECT_EQ(ids[9], (ControlId{A::Scrollbar, 0}));
}

// The geometry is the same in logical pixels at every scale factor.
TEST(Layouts, GeometryTablesAtEveryScale) {
  struct Case {
    double w;
    Screen screen;
    A action;
    std::uint8_t arg;
    Rect rect;
  };
  // The tab strip is centred: (1200 - 442) / 2 = 379. Its tabs take 376 of the 442, the rest being
  // three gaps of 22; at 660 the three gaps share only 19. Widths 819 and 820 sit on either side
  // of the step where the left margin grows from 25 to 42. At 760 the profile has 710 for content;
  // less the gap of 24 that is 686, and 57% of it puts the second column at x = 440.02.
  const Case cases[] = {
      {1200, Screen::Home, A::ShowScreen, 0, {379, 19, 469, 58}},  // gap 22, strip 442 wide ("Профиль" 96)
      {660, Screen::Home, A::ShowScreen, 0, {150, 19, 240, 58}},       // never left of 150
      {660, Screen::Home, A::ShowScreen, 1, {240 + 19.0 / 3, 19, 324 + 19.0 / 3, 58}},
      {1200, Screen::Home, A::OpenProfile, 0, {42, 99 + 251, 247, 99 + 296}},
      {819, Screen::Home, A::OpenProfile, 0, {25, 99 + 251, 230, 99 + 296}},
      {820, Screen::Home, A::OpenProfile, 0, {42, 99 + 251, 247, 99 + 296}},
      {1200, Screen::Home, A::PlayOrCloseGame, 0, {936, 627, 1119, 680}},
      {1200, Screen::Home, A::OpenGameConsole, 0, {1119, 627, 1166, 680}},
      {1200, Screen::Home, A::CloseWindow, 0, {1145, 16, 1187, 60}},
      // About at w 1000: content width 892, so x = 54.
      {1000, Screen::AboutWorld, A::EditServerAddress, 0, {54 + 22, 99 + 370, 54 + 196, 99 + 416}},
      // Profile: 709 content (w 759) stacks the account block 280 below; 710 puts it beside.
      {759, Screen::Profile, A::SignOut, 0, {25 + 26, 99 + 70 + 280 + 128, 25 + 192, 99 + 70 + 280 + 166}},
      {760, Screen::Profile, A::SignOut, 0,
       {25 + 0.57 * 686 + 24 + 26, 99 + 70 + 128, 25 + 0.57 * 686 + 24 + 192, 99 + 70 + 166}},
      {760, Screen::Profile, A::SetSkinModel, 1, {25 + 146, 99 + 70 + 134, 25 + 0.57 * 686 - 26, 99 + 70 + 173}},
  };
  for (double scale : {1.0, 1.25, 1.5, 2.0}) {
    // Some widths do not stay whole: 759 at 1.5 is 1138.5, rounded to 1139 pixels, or 759.33
    // logical. That is still below the step at 760, and the cases at 759 and 819 check controls
    // placed from the left edge. A case placed from the right edge needs a width that is whole at
    // every scale, as 1200 is.
    for (const Case& c : cases) {
      auto w = test::make_window(scale, c.w, 712);  // 712 is whole at every scale
      w.s().screen = c.screen;
      test::build(w.s());
      const HitRegion* r = test::find_region(w.s(), c.action, c.arg);
      ASSERT_NE(r, nullptr) << c.w;
      EXPECT_NEAR(r->rect.x0, c.rect.x0, 1e-9) << scale << " " << c.w << " " << int(c.action);
      EXPECT_NEAR(r->rect.y0, c.rect.y0, 1e-9) << scale << " " << c.w << " " << int(c.action);
      EXPECT_NEAR(r->rect.x1, c.rect.x1, 1e-9) << scale << " " << c.w << " " << int(c.action);
      EXPECT_NEAR(r->rect.y1, c.rect.y1, 1e-9) << scale << " " << c.w << " " << int(c.action);
    }
  }
}

// Every tab's label lies inside the tab's region at every window width and scale: a click on its last
// letter opens the tab's own screen, never its neighbour's and never nothing.
TEST(Layouts, EveryTabLabelLiesInsideItsTab) {
  // The texts are repeated here to be measured, so they have to match the labels the tabs draw,
  // each with its ShowScreen argument.
  const std::pair<const char*, std::uint8_t> labels[] = {{"Главная", 0}, {"О мире", 1}, {"Профиль", 2}, {"Настройки", 3}};
  for (double scale : {1.0, 1.25, 1.5, 2.0}) {
    for (double width : {660.0, 661.0, 700.0, 730.0, 760.0, 819.0, 900.0, 1000.0, 1200.0}) {
      auto w = test::make_window(scale, width, 712);
      auto& s = w.s();
      test::build(s);
      for (const auto& [label, screen] : labels) {
        SCOPED_TRACE(std::string(label) + " at " + std::to_string(width) + " x" + std::to_string(scale));
        const HitRegion* tab = test::find_region(s, A::ShowScreen, screen);
        ASSERT_NE(tab, nullptr);
        // The label as the frame laid it out: from 33 px into the tab, its advance wide.
        const auto layout = s.text_layouts.get(*s.text_engine, label, 14, std::nullopt);
        const double end = tab->rect.x0 + 33 + layout->width;
        EXPECT_LE(end, tab->rect.x1);
        // Just inside the label's end and halfway down the tab, whose edges are at 19 and 58.
        test::point_at(s, end - 1.5, 38.5);
        // Fitting the rectangle is not enough: if neighbouring tabs overlapped, the click could
        // still go to the other one.
        EXPECT_EQ(hit_test(s), (ControlId{A::ShowScreen, screen}));
      }
    }
  }
}

// The interface's face is Liberation Sans, with Arial's metrics: the labels are as wide as on Windows.
TEST(Layouts, InterfaceFaceHasArialMetrics) {
  // Making the window pins the test fonts, and the widths rest on that. The tab strip relies on
  // them too: 33 + 61 = 94 fits the profile tab's 96 with 2 to spare.
  auto w = test::make_window();
  auto& s = w.s();
  EXPECT_FLOAT_EQ(s.text_layouts.get(*s.text_engine, "Профиль", 14, std::nullopt)->width, 61.0f);
  EXPECT_FLOAT_EQ(s.text_layouts.get(*s.text_engine, "Настройки", 14, std::nullopt)->width, 69.0f);
}

TEST(Layouts, ContentScrollIsClampedAndRegionsBelowTheBarAreOutOfSight) {
  auto w = test::make_window(1, 1200, 500);
  auto& s = w.s();
  s.screen = Screen::AboutWorld;
  // An offset far past the end. The build works out max_scroll and writes the clamped offset back
  // into the state.
  s.scroll_offset = 10000;
  test::build(s);
  // 475 of content in a view of 500 - 108 - 74 = 318 leaves 157 to scroll.
  EXPECT_DOUBLE_EQ(s.max_scroll, 475 - (500 - 108 - 74));
  EXPECT_DOUBLE_EQ(s.scroll_offset, s.max_scroll);
  s.scroll_offset = 0;
  test::build(s);
  const HitRegion* edit = test::find_region(s, A::EditServerAddress);
  ASSERT_NE(edit, nullptr);
  // The region is still recorded, so Tab can reach a control that the pointer cannot.
  EXPECT_EQ(edit->visible.height(), 0);  // below the bottom bar: cannot be hit
  auto home = test::make_window(1, 1200, 600);
  // Home fits at this height, so an offset left over from a longer page must fall back to 0.
  home.s().scroll_offset = 50;
  test::build(home.s());
  EXPECT_EQ(home.s().max_scroll, 0);
  EXPECT_EQ(home.s().scroll_offset, 0);
}

TEST(LaunchProgress, EasesTowardsThePercentageAndNeverPastTheTrack) {
  auto w = test::make_window();
  auto& s = w.s();
  s.launch_progress = shell::LaunchProgress{50, "Запуск"};
  test::build(s);
  // One build is one easing step: from 0 it covers 0.13 of the way to 0.5, which is 0.065. An
  // extra build before this check would change the value.
  EXPECT_FLOAT_EQ(s.progress_shown, 0.5f * 0.13f);
  // 250 percent aims at 2.5. Starting from a full bar, an unlimited step would reach 1 + 1.5 *
  // 0.13 = 1.195, so a result of 1 shows the clamp.
  s.launch_progress->percent = 250;
  s.progress_shown = 1.0f;
  test::build(s);
  EXPECT_FLOAT_EQ(s.progress_shown, 1.0f);
  // The play button is gone; where it was, the console button takes the click.
  test::point_at(s, 950, 650);
  EXPECT_EQ(hit_test(s), (ControlId{A::OpenGameConsole, 0}));
}

TEST(LogMeasure, RowsAndHeight) {
  struct Case {
    std::string log;
    double w;
    std::size_t rows;
  };
  // Each of these letters takes two bytes in UTF-8. The 80 bytes must still fill one row of 40, so
  // columns count characters and not bytes.
  const std::string cyrillic40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "ж";
    return s;
  }();
  // A width of 366 holds 40 columns, so 100 letters wrap into 40 + 40 + 20. A newline ends its row
  // without opening another, which is why a lone newline is one row and a final one adds none. An
  // empty line in the middle takes a row of its own, and a carriage return with its newline is a
  // single break.
  const Case cases[] = {
      {"", 366, 0},
      {std::string(40, 'a'), 366, 1},
      {std::string(41, 'a'), 366, 2},
      {std::string(41, 'a'), 374, 1},  // 374 gives 41 columns
      {std::string(100, 'a'), 366, 3},
      {cyrillic40, 366, 1},
      {"word\n", 366, 1},
      {"one\n\ntwo", 366, 3},
      {"one\r\ntwo", 366, 2},
      {"\n", 366, 1},
  };
  for (const Case& c : cases) {
    const auto m = measure_log_height(c.log, c.w);
    EXPECT_EQ(m.rows, c.rows) << c.log;
    // Rows are 18 high with 48 added once: three rows give 102, and an empty log still measures
    // 48.
    EXPECT_DOUBLE_EQ(m.height, static_cast<double>(c.rows) * 18 + 48) << c.log;
  }
}

TEST(ConsoleWindow, EmptyLogHasNoScrollAndTheEndOfALongLogIsReachable) {
  auto w = test::make_window(1, 900, 580);
  auto& s = w.s();
  s.console_mode = true;
  s.screen = Screen::Console;
  test::build(s);
  EXPECT_EQ(s.max_scroll, 0);
  // Each line ends with a newline, and as the last one opens no further row the log has 200 rows,
  // not 201.
  for (int i = 0; i < 200; ++i) s.log_text += "строка " + std::to_string(i) + "\n";
  // The largest double stands for the end of the log, wherever that turns out to be; the build
  // replaces it with the real limit.
  s.scroll_offset = std::numeric_limits<double>::max();
  test::build(s);
  // The text is 200 * 18 + 48 = 3648 high and the view 471, so the limit is 3177.
  EXPECT_DOUBLE_EQ(s.max_scroll, 200 * 18 + 48 - (580 - 35 - 74));
  EXPECT_DOUBLE_EQ(s.scroll_offset, s.max_scroll);
  // Only the rows near the viewport are laid out.
  std::size_t runs = 0;
  // build clears the draw list first, so this counts the glyph runs of the last frame alone.
  for (const auto& c : s.draw_list.commands) runs += std::holds_alternative<graphics::GlyphRun>(c);
  // About 26 rows of 18 fit into 471. The limit leaves room for the window's other texts and a few
  // spare rows, but not for one run for each of the 200 rows.
  EXPECT_LT(runs, 60u);
}

}  // namespace
}  // namespace qb::ui
