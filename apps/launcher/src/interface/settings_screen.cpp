// The settings screen: the section list, the four sections with their controls and notices, the
// memory-limit slider and the draggable scrollbar of the settings viewport.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "graphics/icons.hpp"
#include "graphics/text.hpp"
#include "interface/model.hpp"
#include "interface/palette.hpp"
#include "interface/screens.hpp"
#include "interface/text_field.hpp"
#include "launcher_install/self_update.hpp"
#include "app_state/app_state.hpp"
#include "util/utf8.hpp"

namespace qb::ui {

using namespace palette;
using graphics::Fill;
using graphics::IconKind;
using graphics::LinearGradient;
using graphics::RoundedRect;
using graphics::SolidBrush;
using shell::AppState;

namespace {

// About 89 % opaque (228 of 255), so whatever lies beneath the panel stays faintly visible through
// it.
constexpr Color kCard = rgb8(0x10, 0x14, 0x26, 228.0f / 255.0f);
constexpr Color kReset = rgb8(0xFF, 0xBC, 0xC3);

struct SectionInfo {
  const char* label;
  IconKind icon;
  double base_height;
};

// Indexed by the numeric value of state.settings_section, so the rows must stay in the order of
// that enum. base_height is where the notices begin, so it has to cover everything the section
// draws: the Files section's last button ends at 211 and its base is 221. Moving a control further
// down means raising the number here too.
constexpr SectionInfo kSections[] = {{"Подключение", IconKind::Globe, 188},
                                     {"Игра и трей", IconKind::Play, 352},
                                     {"Файлы", IconKind::Folder, 221},
                                     {"Обслуживание", IconKind::Sliders, 254}};

// Caps the radius at half the shorter side and never lets it go below 0. A bar 2 wide and 20 high
// asked for radius 10 gets 1, and a rectangle turned inside out by a tiny window gets 0.
RoundedRect rounded(const Rect& r, double radius) {
  return RoundedRect::uniform(r, std::max(0.0, std::min(radius, std::min(r.width(), r.height()) / 2)));
}

void fill(AppState& state, const Rect& r, double radius, graphics::Brush brush) {
  auto canvas = state.canvas();
  canvas.draw_list.push(Fill{graphics::rounded_rect_path(rounded(r, radius)), std::move(brush), canvas.transform()});
}

// Rows that centre a 13 or 14 size label pass their middle plus 5 as y.
void text(AppState& state, std::string_view t, double x, double y, float size, Color c) {
  auto canvas = state.canvas();
  graphics::draw_text(canvas, t, static_cast<float>(x), static_cast<float>(y), size, c);
}

void line(AppState& state, double x0, double y0, double x1, double y1, Color c) {
  auto canvas = state.canvas();
  graphics::push_line_stroke(canvas, {{x0, y0}, {x1, y1}}, 1, c);
}

void icon_at(AppState& state, IconKind k, double x, double y, Color c) {
  auto canvas = state.canvas();
  graphics::draw_icon(canvas, k, x, y, c);
}

// The notices of a section, in order.
std::vector<const std::string*> notices(const AppState& state, SettingsSection section) {
  // The pointers lead into the state's own strings, so the list is good only while those messages
  // stay unchanged; build_settings_screen uses it up within one call.
  std::vector<const std::string*> out;
  switch (section) {
    case SettingsSection::Connection: out = {&state.settings_error}; break;
    case SettingsSection::GameAndTray: break;
    case SettingsSection::Files: out = {&state.files_message, &state.shortcut_message}; break;
    case SettingsSection::Maintenance: out = {&state.maintenance_message, &state.settings_error}; break;
  }
  // Messages that are empty drop out, since even an empty notice would take 19 pixels plus its
  // layout height.
  std::erase_if(out, [](const std::string* s) { return s->empty(); });
  return out;
}

// The wrap width and size must match the drawing in build_settings_screen, which insets the text
// by 12 on both sides and uses size 13. The 19 extra pixels hold the padding and the gap to the
// next notice: a text 16 high gives 35, drawn as a box of 30 with 5 free below it.
double notice_height(AppState& state, const std::string& t, double width) {
  auto layout = state.text_layouts.get(*state.text_engine, t, 13, static_cast<float>(width - 24));
  return static_cast<double>(layout->height) + 19;
}

// In all four section functions l and r are the column's edges and t is the top of the content
// after scrolling. t can therefore lie above the viewport, and the clip set by the caller cuts off
// what sticks out.
void connection_section(AppState& state, double l, double r, double t) {
  const double w = r - l;
  text(state, "Канал обновлений", l, t + 23, 14, kSecondary);
  const Rect box{l, t + 34, r, t + 76};
  fill(state, box, 14, SolidBrush{rgb8(0x10, 0x14, 0x26, 196.0f / 255.0f)});
  {
    auto canvas = state.canvas();
    graphics::push_shape_stroke(canvas, rounded(box, 14), 1, with_alpha(kText, 0.14f));
  }
  static constexpr const char* kChannels[] = {"Основной", "Тестовый", "Разработка"};
  // The 16 pixels are four gaps of 4: one at each end and two between the segments. With w = 316
  // each segment is 100 wide and they start at l + 4, l + 108 and l + 212.
  const double b = (w - 16) / 3;
  const auto selected = static_cast<std::uint8_t>(state.settings_form.release_channel);
  for (std::uint8_t k = 0; k < 3; ++k) {
    const Rect br{l + 4 + k * (b + 4), t + 38, l + 4 + k * (b + 4) + b, t + 72};
    record_region(state, br, InterfaceAction::SelectReleaseChannel, k);
    // The three segments share one action, so the argument k is what tells them apart, here and in
    // the focus check below.
    const bool hovered = hit_test(state).same(ControlId{InterfaceAction::SelectReleaseChannel, k});
    const double middle = (br.y0 + br.y1) / 2;
    Color label = kSecondary;
    if (k == selected) {
      fill(state, br, 10, LinearGradient{{br.x0, br.y0}, {br.x1, br.y1}, {rgb8(0x5D, 0x52, 0x93), rgb8(0x38, 0x3F, 0x75)}});
      label = kText;
      // The check mark needs a segment of at least 120, which means a column of 376 or more; on
      // narrower ones the gradient alone marks the choice.
      if (b >= 120) icon_at(state, IconKind::Check, br.x1 - 15, middle, kAccent);
    } else if (hovered) {
      fill(state, br, 10, SolidBrush{with_alpha(kText, 0.10f)});
      label = kText;
    }
    if (state.focused_control.same(ControlId{InterfaceAction::SelectReleaseChannel, k})) {
      auto canvas = state.canvas();
      graphics::push_shape_stroke(canvas, rounded(br, 10), 1.5, kAccent);
    }
    text(state, kChannels[k], br.x0 + 12, middle + 5, 14, label);
  }
  // The channel this build belongs to: the public one for the real build.
  static const std::string running_build =
      std::string("Запущенная сборка · ") + kChannels[static_cast<std::uint8_t>(launcher_install::kLauncherChannel)];
  text(state, running_build, l, t + 96, 12, kSecondary);
  text(state, "Адрес основного сервера", l, t + 125, 14, kSecondary);
  draw_text_field(state, l, t + 135, r);
}

// The whole row is the button, so a click on the label works like one on the switch.
void switch_row(AppState& state, double l, double r, double top, InterfaceAction action, const char* label, bool on) {
  const Rect row{l, top, r, top + 35};
  const bool hovered = push_button_region(state, row, action, 0, false);
  const double middle = (row.y0 + row.y1) / 2;
  text(state, label, l + 11, middle + 5, 14, hovered ? kAccent : kText);
  const Rect sw{r - 50, middle - 10, r - 11, middle + 10};
  fill(state, sw, 10, SolidBrush{on ? rgb8(0x72, 0x5E, 0xB6) : with_alpha(kText, 0.13f)});
  auto canvas = state.canvas();
  graphics::push_shape_stroke(canvas, rounded(sw, 10), 1, with_alpha(kText, hovered ? 0.62f : 0.24f));
  // The switch is 39 wide, and both knob centres lie 10 from their end of it, which equals its
  // corner radius.
  const graphics::Circle knob{{on ? r - 21 : r - 40, middle}, 7};
  canvas.draw_list.push(Fill{graphics::circle_path(knob), SolidBrush{kText}, canvas.transform()});
}

void game_section(AppState& state, double l, double r, double t) {
  text(state, "Лимит памяти игры", l, t + 22, 18, kText);
  text(state,
       state.physical_memory_mib ? "Установлено " + format_gigabytes(*state.physical_memory_mib) + " ГБ · 1 ГБ = 1024 МБ"
                                 : std::string("ОЗУ компьютера не определена"),
       l, t + 46, 12, kSecondary);
  // The floor of 1024 keeps the clamp below valid (its lower bound may not exceed the upper) when
  // memory_max_mib is smaller or still 0.
  const std::uint32_t max = std::max<std::uint32_t>(state.memory_max_mib, 1024);
  // Clamped for display only; the form keeps its own value until set_memory_limit changes it.
  const std::uint32_t v = std::clamp<std::uint32_t>(state.settings_form.memory_mib, 1024, max);
  text(state, format_gigabytes(v) + " ГБ  ·  " + std::to_string(v) + " МБ", l, t + 72, 17, kAccent);
  // The region is 34 high around a bar of 6, so the knob and the space near the bar can be grabbed
  // as well.
  record_region(state, Rect{l, t + 76, r, t + 110}, InterfaceAction::MemoryLimitSlider, 0);
  const Rect track{l + 9, t + 90, r - 9, t + 96};
  // drag_memory_slider turns pointer positions into values with this rectangle, so a drag follows
  // the geometry of the last built frame.
  state.slider_track = track;
  fill(state, track, 3, SolidBrush{with_alpha(kText, 0.26f)});
  // The slider's share from 0 to 1. With max = 9216 and v = 5120 it is 4096 / 8192 = 0.5. When max
  // is 1024, v is 1024 too, and the divisor 1 makes the result 0 instead of a division by zero.
  const double f = static_cast<double>(v - 1024) / (max == 1024 ? 1.0 : static_cast<double>(max - 1024));
  const double j = track.x0 + f * track.width();
  // At the very start the filled part has no width and its gradient would begin and end at the
  // same point.
  if (f > 0) {
    fill(state, Rect{track.x0, track.y0, j, track.y1}, 3,
         LinearGradient{{track.x0, track.y0}, {j, track.y0}, {rgb8(0x6B, 0xB1, 0xFB), kAccent}});
  }
  // The press counts as well as the hover, so the knob stays enlarged while a drag runs outside
  // the region.
  const bool active = hit_test(state).is(InterfaceAction::MemoryLimitSlider) ||
                      state.pressed_control.is(InterfaceAction::MemoryLimitSlider);
  auto canvas = state.canvas();
  canvas.draw_list.push(
      Fill{graphics::circle_path({{j, t + 93}, active ? 10.0 : 8.0}), SolidBrush{kAccent}, canvas.transform()});
  if (state.focused_control.is(InterfaceAction::MemoryLimitSlider)) {
    graphics::push_circle_stroke(canvas, {{j, t + 93}, 12}, 1.3, kText);
  }
  if (max > 1024) {
    // g is the number of whole gigabytes above the first, and the step is g / 5 rounded up, which
    // leaves at most four ticks between the ends. For max = 16384, g is 15 and the step 3, so the
    // ticks stand at 4, 7, 10 and 13 GB. For max = 1536, g is raised to 1 and no tick is drawn.
    const std::uint32_t g = std::max<std::uint32_t>(1, (max - 1024) / 1024);
    const std::uint32_t step = (g + 4) / 5;
    for (std::uint32_t k = 1; k * step < g; ++k) {
      const double x = track.x0 + static_cast<double>(k * step * 1024) * track.width() / static_cast<double>(max - 1024);
      graphics::push_line_stroke(canvas, {{x, track.y1 + 4}, {x, track.y1 + 8}}, 1, with_alpha(kSecondary, 0.65f));
    }
  }
  text(state, "1 ГБ", l, t + 125, 12, kSecondary);
  // With a maximum of 1024 this label would only repeat the one at the left end.
  if (max != 1024) {
    const std::string label = format_gigabytes(max) + " ГБ";
    // The width is estimated at 7 pixels a character, not measured. Characters are counted, not
    // bytes, because a Cyrillic letter takes two bytes in UTF-8: "16 ГБ" starts at r - 35, where
    // its byte count would give r - 49.
    text(state, label, r - 7.0 * static_cast<double>(utf8_char_count(label)), t + 125, 12, kSecondary);
  }
  text(state, "Поведение лаунчера", l, t + 155, 16, kText);
  const auto& form = state.settings_form;
  switch_row(state, l, r, t + 167, InterfaceAction::ToggleConsoleOnLaunch, "Открывать консоль при запуске",
             form.show_game_console);
  switch_row(state, l, r, t + 206, InterfaceAction::ToggleTrayIcon, "Показывать значок в трее", form.show_tray_icon);
  switch_row(state, l, r, t + 245, InterfaceAction::ToggleHideToTrayAfterLaunch, "Скрывать в трей после запуска игры",
             form.hide_to_tray);
  switch_row(state, l, r, t + 284, InterfaceAction::ToggleHideToTrayOnClose, "Скрывать в трей при закрытии окна",
             form.close_to_tray);
  // Only a hint: the two hide switches keep their values while the icon is off. Its line is
  // already part of the section's base height, so it moves nothing when it appears.
  if (!form.show_tray_icon && (form.hide_to_tray || form.close_to_tray)) {
    text(state, "Для скрытия в трей включите значок.", l + 10, t + 340, 12, kSecondary);
  }
}

// A fixed colour applies to the label and the arrow alike, so such a button's arrow does not
// change colour on hover.
void arrow_button(AppState& state, double l, double r, double y0, double y1, InterfaceAction action, const char* label,
                  std::optional<Color> fixed = std::nullopt) {
  const bool hovered = push_button_region(state, Rect{l, y0, r, y1}, action, 0, false);
  const double middle = (y0 + y1) / 2;
  text(state, label, l + 11, middle + 5, 14, fixed.value_or(kText));
  icon_at(state, IconKind::Arrow, r - 18, middle, fixed.value_or(hovered ? kText : kSecondary));
}

void files_section(AppState& state, double l, double r, double t) {
  text(state, "Папка игры", l, t + 23, 14, kSecondary);
  fill(state, Rect{l, t + 34, r, t + 74}, 9, SolidBrush{with_alpha(kText, 0.06f)});
  icon_at(state, IconKind::Folder, l + 18, t + 54, kAccent);
  {
    auto canvas = state.canvas();
    // The path can be of any length, so it is clipped between the folder icon and the right end of
    // its box.
    graphics::draw_clipped_text(canvas, state.data_root.string(), Rect{l + 35, t + 43, r - 13, t + 68}, 13, kText);
  }
  arrow_button(state, l, r, t + 83, t + 119, InterfaceAction::OpenGameFolder, "Открыть папку");
  arrow_button(state, l, r, t + 123, t + 159, InterfaceAction::MoveGameFolder, "Перенести папку…");
  arrow_button(state, l, r, t + 175, t + 211, InterfaceAction::CreateDesktopShortcut, "Создать ярлык на рабочем столе");
}

void maintenance_section(AppState& state, double l, double r, double t) {
  arrow_button(state, l, r, t + 10, t + 50, InterfaceAction::CheckLauncherUpdate, "Проверить обновление лаунчера");
  arrow_button(state, l, r, t + 54, t + 94, InterfaceAction::VerifyGameFiles, "Проверить файлы игры");
  arrow_button(state, l, r, t + 110, t + 150, InterfaceAction::CollectDiagnosticsReport, "Собрать отчёт о работе");
  text(state, "Отчёт сохраняется на этом компьютере.", l + 11, t + 169, 12, kSecondary);
  line(state, l, t + 186, r, t + 186, with_alpha(kText, 0.11f));
  arrow_button(state, l, r, t + 203, t + 243, InterfaceAction::ResetSettings, "Сбросить настройки", kReset);
}

}  // namespace

// A number past the table reads the last entry: 7 gives 254, the same as 3.
double settings_section_base_height(std::uint8_t section) { return kSections[std::min<std::uint8_t>(section, 3)].base_height; }

// Two decimals, then the trailing zeros and a bare point go, and the point becomes a comma: 1536
// gives "1.50" and then "1,5". The value is rounded, so 1100 shows as "1,07".
std::string format_gigabytes(std::uint32_t mib) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(mib) / 1024.0);
  std::string s = buffer;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point has to stay until the zeros are gone, because it stops the loop above: "10.00"
  // shrinks to "10." and then "10", not to "1".
  if (!s.empty() && s.back() == '.') s.pop_back();
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

void set_memory_limit(AppState& state, std::uint32_t mib) {
  const std::uint32_t max = std::max<std::uint32_t>(state.memory_max_mib, 1024);
  const std::uint32_t v = std::clamp<std::uint32_t>(mib, 1024, max);
  // A drag that stays within one step ends here, so it neither pushes the save deadline back nor
  // asks for a redraw.
  if (v == state.settings_form.memory_mib) return;
  state.settings_form.memory_mib = v;
  state.settings_save_at = state.now() + kSettingsSaveDelay;
  shell::request_redraw(state);
}

// Works only while the slider holds the press and after game_section has stored a track.
void drag_memory_slider(AppState& state) {
  if (!state.pressed_control.is(InterfaceAction::MemoryLimitSlider) || !state.slider_track) return;
  const Rect& track = *state.slider_track;
  // The pointer is in physical pixels and the track in logical ones: at a scale of 1.5, pointer_x
  // = 450 means 300.
  const double s = state.scale_factor();
  // A track squeezed to nothing (a tiny window) holds the slider at its start.
  const double t = track.width() > 0
                       ? std::clamp((static_cast<double>(state.pointer_x) / s - track.x0) / track.width(), 0.0, 1.0)
                       : 0.0;
  const std::uint32_t max = std::max<std::uint32_t>(state.memory_max_mib, 1024);
  std::uint32_t value;
  // The right end gives the maximum itself, which need not lie on a 256 step. With max = 8000 the
  // rounding below would stop at 7936. The exact comparison works because the clamp returns
  // precisely 1.0 there.
  if (t == 1.0) {
    value = max;
  } else {
    // Steps of 256 MiB counted from 1024: with max = 9216 and t = 0.3 the quotient 9.6 rounds to
    // 10, giving 3584. Rounding up can pass the maximum (8192 for max = 8100), and
    // set_memory_limit clamps that.
    value = 1024 + 256 * static_cast<std::uint32_t>(std::round(t * static_cast<double>(max - 1024) / 256.0));
  }
  set_memory_limit(state, value);
}

// Needs a canvas but no state, so the card can also be put into a backdrop before the screen
// itself is built.
void push_settings_card(graphics::Canvas& canvas, const Rect& panel) {
  canvas.draw_list.push(Fill{graphics::rounded_rect_path(rounded(panel, 20)), SolidBrush{kCard}, canvas.transform()});
  graphics::push_shape_stroke(canvas, rounded(panel, 20), 1, with_alpha(kText, 0.17f));
}

// Draws the section list first, then measures the notices, because the scroll range depends on the
// full content height. Only with the offset settled can the section be placed at t, the notices
// below it and the scrollbar beside them. The geometry left in the state serves pointer handling
// until the next build.
void build_settings_screen(AppState& state, double x0, double y0, double x1, double y1, bool card_drawn) {
  const Rect panel{x0, y0, x1, y1};
  // The card is translucent, so drawing it a second time over the backdrop's copy would make it
  // visibly denser.
  if (!card_drawn) {
    auto canvas = state.canvas();
    push_settings_card(canvas, panel);
  }
  // The list takes 22 % of the panel within fixed limits: 176 for a panel of 800, but 152 for one
  // of 600.
  const double c = std::clamp(0.22 * (x1 - x0), 152.0, 212.0);
  line(state, x0 + c, y0 + 14, x0 + c, y1 - 14, with_alpha(kText, 0.11f));
  text(state, "Настройки", x0 + 16, y0 + 32, 19, kText);
  const auto current = static_cast<std::uint8_t>(state.settings_section);
  for (std::uint8_t j = 0; j < 4; ++j) {
    const double top = y0 + 47 + 40 * j;
    const Rect row{x0 + 8, top, x0 + c - 8, top + 36};
    const bool hovered = push_button_region(state, row, InterfaceAction::ShowSettingsSection, j, j == current);
    const double middle = top + 18;
    Color icon_color = hovered ? kText : kSecondary;
    Color label_color = icon_color;
    if (j == current) {
      fill(state, Rect{x0 + 10, top + 8, x0 + 12, top + 28}, 1, SolidBrush{kAccent});
      icon_color = kAccent;
      label_color = kText;
    }
    icon_at(state, kSections[j].icon, x0 + 25, middle, icon_color);
    text(state, kSections[j].label, x0 + 41, middle + 5, 13, label_color);
  }
  const double l = x0 + c + 17;
  // The 27 pixels on the right hold the scrollbar, which spans r + 6 to r + 20.
  const double r = x1 - 27;
  const double v0 = y0 + 52;
  const double v1 = y1 - 9;
  const double w = r - l;
  text(state, kSections[current].label, l, y0 + 33, 23, kText);
  line(state, l, y0 + 48, x1 - 14, y0 + 48, with_alpha(kText, 0.12f));
  const auto section_notices = notices(state, state.settings_section);
  std::vector<double> heights;
  // The extra 10 is free space at the end of the scrolled content.
  double h = kSections[current].base_height + 10;
  for (const std::string* n : section_notices) {
    heights.push_back(notice_height(state, *n, w));
    h += heights.back();
  }
  // A panel 300 high leaves a viewport of 239; the game section without notices needs 362, so it
  // scrolls by up to 123. Content that fits gives 0.
  state.max_scroll = std::max(0.0, h - (v1 - v0));
  // Pulls back an offset left from a longer section or a smaller window; this has to happen before
  // t is derived from it.
  state.scroll_offset = std::clamp(state.scroll_offset, 0.0, state.max_scroll);
  const double t = v0 - state.scroll_offset;
  const Rect viewport{l, v0, r, v1};
  state.settings_viewport = viewport;
  // state.clip_rect and the draw list's clip are separate, so both are set here and both must be
  // undone after the notices. The scrollbar lies to the right of this viewport and is therefore
  // recorded under the whole panel.
  state.clip_rect = viewport;
  {
    auto canvas = state.canvas();
    canvas.draw_list.push(graphics::PushClip{viewport, canvas.transform()});
  }
  switch (state.settings_section) {
    case SettingsSection::Connection: connection_section(state, l, r, t); break;
    case SettingsSection::GameAndTray: game_section(state, l, r, t); break;
    case SettingsSection::Files: files_section(state, l, r, t); break;
    case SettingsSection::Maintenance: maintenance_section(state, l, r, t); break;
  }
  // Notices start at the table's height, whatever the section really drew.
  double y = t + kSections[current].base_height;
  for (std::size_t i = 0; i < section_notices.size(); ++i) {
    const double nh = heights[i];
    fill(state, Rect{l, y, r, y + nh - 5}, 8, SolidBrush{with_alpha(kAccent, 0.08f)});
    auto canvas = state.canvas();
    graphics::draw_clipped_text(canvas, *section_notices[i], Rect{l + 12, y + 5, r - 12, y + nh - 5}, 13, kAccent);
    y += nh;
  }
  state.draw_list.push(graphics::PopClip{});
  state.clip_rect = panel;
  const double vh = v1 - v0;
  // The track loses 5 pixels at either end, so more than 10 keeps its length positive; h > vh
  // keeps the divisor h - vh below above zero.
  if (vh > 10 && h > vh) {
    const Rect track{r + 6, v0 + 5, r + 20, v1 - 5};
    const double length = track.height();
    // The thumb is to the track as the viewport is to the content: 239 * 229 / 362 is about 151.
    // It stays at least 24 long to remain easy to grab, and the inner min keeps the clamp's bounds
    // in order on a track shorter than that.
    const double thumb_len = std::clamp(vh * length / h, std::min(24.0, length), length);
    // The thumb travels only the part of the track it does not fill, so a full scroll puts its
    // lower end exactly at the end of the track.
    const double top = track.y0 + std::clamp(state.scroll_offset / (h - vh), 0.0, 1.0) * (length - thumb_len);
    const Rect thumb{track.x0, top, track.x1, top + thumb_len};
    state.scrollbar = shell::ScrollbarGeometry{track, thumb};
    // The whole width of 14 reacts, although the groove painted below is only 6 wide.
    record_region(state, track, InterfaceAction::Scrollbar, 0);
    fill(state, Rect{r + 10, track.y0, r + 16, track.y1}, 3, SolidBrush{with_alpha(kText, 0.09f)});
    const bool active = hit_test(state).is(InterfaceAction::Scrollbar) || state.pressed_control.is(InterfaceAction::Scrollbar);
    // The smaller inset widens the painted thumb from 6 to 8 while it is hovered or dragged; the
    // stored thumb rectangle stays the same.
    const double inset = active ? 3 : 4;
    fill(state, Rect{thumb.x0 + inset, thumb.y0 + inset, thumb.x1 - inset, thumb.y1 - inset}, 4,
         SolidBrush{with_alpha(kAccent, active ? 0.85f : 0.46f)});
  }
}

}  // namespace qb::ui
