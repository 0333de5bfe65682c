// The frame around the screens: the five layouts, the header with its tabs and window buttons, the
// bottom bar with the status and the play button or the launch progress.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <iterator>
#include <string>

#include "graphics/icons.hpp"
#include "graphics/raster.hpp"
#include "graphics/text.hpp"
#include "interface/input.hpp"
#include "interface/palette.hpp"
#include "interface/screens.hpp"
#include "app_state/app_state.hpp"

namespace qb::ui {

using namespace palette;
using graphics::Affine;
using graphics::Fill;
using graphics::IconKind;
using graphics::ImageBrush;
using graphics::ImageQuality;
using graphics::LinearGradient;
using graphics::PopClip;
using graphics::PushClip;
using graphics::RoundedRect;
using graphics::SolidBrush;
using shell::AppState;

namespace {

constexpr std::uint8_t icon(IconKind k) { return static_cast<std::uint8_t>(k); }

// False when pointer_logical reports no position, in which case x and y are not looked at.
bool inside(const AppState& state, const Rect& r) {
  double x = 0;
  double y = 0;
  return pointer_logical(state, x, y) && rect_contains(r, x, y);
}

void fill_rect(AppState& state, const Rect& r, graphics::Color c) {
  auto canvas = state.canvas();
  canvas.draw_list.push(Fill{r, SolidBrush{c}, canvas.transform()});
}

void fill_rounded(AppState& state, const Rect& r, double radius, graphics::Brush brush) {
  auto canvas = state.canvas();
  // The radius is held to half the shorter side, so a bar 2 wide and 6 high asked for radius 3
  // gets 1. The outer max with 0 covers a rectangle whose width or height has gone negative in a
  // tiny window.
  const double rr = std::min(radius, std::min(r.width(), r.height()) / 2);
  canvas.draw_list.push(
      Fill{graphics::rounded_rect_path(RoundedRect::uniform(r, std::max(0.0, rr))), std::move(brush), canvas.transform()});
}

void text(AppState& state, std::string_view t, double x, double y, float size, graphics::Color c) {
  auto canvas = state.canvas();
  graphics::draw_text(canvas, t, static_cast<float>(x), static_cast<float>(y), size, c);
}

void clipped(AppState& state, std::string_view t, const Rect& r, float size, graphics::Color c) {
  auto canvas = state.canvas();
  graphics::draw_clipped_text(canvas, t, r, size, c);
}

void push_clip(AppState& state, const Rect& r) {
  auto canvas = state.canvas();
  canvas.draw_list.push(PushClip{r, canvas.transform()});
}

void pop_clip(AppState& state) { state.draw_list.push(PopClip{}); }

// The filled rectangle is in the picture's own pixels; placement maps those to logical pixels and
// the canvas transform then maps them to the frame. A missing picture draws nothing.
void image(AppState& state, const std::shared_ptr<const graphics::Pixmap>& img, const Affine& placement,
           ImageQuality quality) {
  if (!img) return;
  auto canvas = state.canvas();
  canvas.draw_list.push(Fill{Rect{0, 0, static_cast<double>(img->width()), static_cast<double>(img->height())},
                             ImageBrush{img, 1.0f, quality}, canvas.transform() * placement});
}

// What lies under a layout's controls and never changes while the size stays: the background
// picture with the layout's shading (or the console window's own background and header).
enum class Backdrop : std::uint8_t { Console = 1, Install, Overlay, MainHome, Main, MainSettings };

double side_margin(double w) { return w < 820 ? 25 : 42; }
// The margins stay fixed up to a width of 900 and then grow by 12% of the excess on each side: 800
// leaves 800 - 50 = 750, and 1000 leaves 1000 - 2 × (42 + 12) = 892.
double content_width(double w) { return w - 2 * (side_margin(w) + 0.12 * std::max(0.0, w - 900)); }

// The settings screen's panel: at most 1010 wide, centred, from 86 to 120 above the bottom.
Rect settings_panel(double w, double h) {
  // At a width of 1280 the content width is 1104.8, so the limit of 1010 applies and the panel
  // starts at x = 135.
  const double width = std::min(content_width(w), 1010.0);
  const double x = (w - width) / 2;
  return Rect{x, 86, x + width, h - 120};
}

// Pushes the backdrop as ordinary commands, either into the cached layer or straight into the
// frame. What it reads from the state must be covered by the cache check in backdrop, otherwise an
// outdated layer stays on screen.
void backdrop_commands(graphics::Canvas& canvas, const AppState& state, Backdrop kind, double w, double h) {
  auto fill = [&](graphics::Brush brush) {
    canvas.draw_list.push(Fill{Rect{0, 0, w, h}, std::move(brush), canvas.transform()});
  };
  if (kind == Backdrop::Console) {
    fill(SolidBrush{rgb8(0x0F, 0x14, 0x21)});
    canvas.draw_list.push(Fill{Rect{0, 0, w, 74},
                               LinearGradient{{0, 0}, {w, 74}, {rgb8(0x1E, 0x2B, 0x45), rgb8(0x10, 0x17, 0x26)}},
                               canvas.transform()});
    return;
  }
  if (const auto& img = state.background_image) {
    const double iw = img->width();
    const double ih = img->height();
    // The larger ratio makes the picture cover the window and overflow in one direction at most. A
    // 1600 × 900 picture in a 1000 × 600 window gets k = 0.667 and becomes 1067 wide; 62% of the
    // 67 surplus, about 41, is cut at the left and the rest at the right.
    const double k = std::max(w / iw, h / ih);
    canvas.draw_list.push(
        Fill{Rect{0, 0, iw, ih}, ImageBrush{img, 1.0f, ImageQuality::Bilinear},
             canvas.transform() * Affine::translate((w - iw * k) * 0.62, (h - ih * k) * 0.5) * Affine::scale(k)});
  }
  switch (kind) {
    case Backdrop::Install: fill(SolidBrush{rgb8(0x0A, 0x0C, 0x19, 0.8f)}); break;
    case Backdrop::Overlay: fill(SolidBrush{rgb8(0x0A, 0x0C, 0x19, 0.82f)}); break;
    case Backdrop::MainHome:
    case Backdrop::Main:
    case Backdrop::MainSettings:
      // Darkens from left to right with a slight tilt, so that texts on the left stay readable.
      // The home screen keeps its right side almost clear (0.08), the others cover it with 0.56.
      fill(LinearGradient{{0, 0.45 * h},
                          {w, 0.4 * h},
                          {rgb8(0x0A, 0x0C, 0x19, 0.88f), rgb8(0x0C, 0x10, 0x21, kind == Backdrop::MainHome ? 0.08f : 0.56f)}});
      // The second shade lies over the first and darkens only the lower 45%: above the gradient's
      // start its transparent first stop continues.
      fill(LinearGradient{{0, 0.55 * h}, {0, h}, {graphics::Color{0, 0, 0, 0}, rgb8(0x0C, 0x0D, 0x1A, 0.86f)}});
      // The settings card lies wholly inside the content area, so it can sit in the backdrop.
      if (kind == Backdrop::MainSettings) push_settings_card(canvas, settings_panel(w, h));
      break;
    case Backdrop::Console: break;
  }
}

// Scaling the large picture and shading the whole window are most of a frame's raster time, so the
// backdrop is rendered once per frame size and layout and then drawn pixel for pixel.
void backdrop(AppState& state, Backdrop kind, double w, double h) {
  auto canvas = state.canvas();
  const double s = canvas.scale_factor();
  const auto side = [s](double v) {
    // Rounds up so the layer covers a partly filled last pixel. The 1e-6 absorbs floating-point
    // error: 800 × 1.1 comes out a hair above 880 and would otherwise give 881. The upper limit is
    // the largest side cairo and Pixmap::adopt accept.
    return static_cast<std::uint16_t>(std::clamp(std::ceil(v * s - 1e-6), 0.0, 32767.0));
  };
  const std::uint16_t pw = side(w);
  const std::uint16_t ph = side(h);
  auto& cache = state.background_cache;
  const auto key = static_cast<std::uint8_t>(kind);
  // There is one cached layer, not one per layout, so a change of picture, kind, pixel size or
  // scale replaces it. The picture is compared by pointer, not by content.
  if (!cache.layer || cache.source != state.background_image || cache.kind != key || cache.width != pw ||
      cache.height != ph || cache.scale != s) {
    graphics::DrawList layer;
    // The layer gets a draw list of its own but the window's scale, so the same logical
    // coordinates land on the same pixels as in the frame.
    graphics::Canvas layer_canvas{layer, canvas.window_scale, canvas.text_engine, canvas.text_cache};
    backdrop_commands(layer_canvas, state, kind, w, h);
    // The key is stored with an empty layer first. If the surface cannot be made, the layer stays
    // null, this frame is drawn directly and the next one tries again.
    cache = BackdropCache{state.background_image, key, pw, ph, s, nullptr};
    if (pw > 0 && ph > 0) {
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph);
      if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) graphics::render_draw_list(surface, layer);
      // adopt takes the surface over in either case and destroys a failed one, so nothing is
      // released here.
      cache.layer = graphics::Pixmap::adopt(surface);
    }
  }
  if (!cache.layer) return backdrop_commands(canvas, state, kind, w, h);
  // The layer is already in frame pixels, hence the identity transform instead of the canvas's,
  // and Nearest, which copies the pixels one to one.
  canvas.draw_list.push(Fill{Rect{0, 0, static_cast<double>(pw), static_cast<double>(ph)},
                             ImageBrush{cache.layer, 1.0f, ImageQuality::Nearest}, Affine::identity()});
}

// The buttons hang on the right edge, so they move with the width. The main view does not use
// them; it draws its own pair with larger regions.
void window_buttons(AppState& state, double w) {
  draw_button(state, Rect{w - 91, 19, w - 60, 55}, InterfaceAction::MinimizeWindow, 0, "", icon(IconKind::MinimizeBar),
              false);
  draw_button(state, Rect{w - 49, 19, w - 18, 55}, InterfaceAction::CloseWindow, 0, "", icon(IconKind::Cross), false);
}

void console_layout(AppState& state, double w, double h) {
  backdrop(state, Backdrop::Console, w, h);
  auto canvas = state.canvas();
  graphics::draw_icon(canvas, IconKind::Terminal, 29, 35, kAccent);
  text(state, "Консоль игры", 51, 40, 22, kText);
  draw_button(state, Rect{w - 320, 15, w - 142, 58}, InterfaceAction::CopyGameLog, 0, "Копировать всё",
              icon(IconKind::Check), true);
  draw_button(state, Rect{w - 129, 15, w - 22, 58}, InterfaceAction::CloseWindow, 0, "Закрыть", graphics::kNoIcon,
              false);
  // The measuring width must equal the one passed to build_console_screen below, or the lines
  // would wrap differently and the scroll range would not fit the log.
  const double content = measure_log_height(state.log_text, w - 50).height;
  // The log is visible between the header (74) and the last 35: at a height of 600 that is 491, so
  // a log 800 high scrolls by up to 309. A log that fits gives 0.
  state.max_scroll = std::max(0.0, content - (h - 35 - 74));
  // Clamped on every build, because a shorter log or a taller window can leave the old offset
  // beyond the new end.
  state.scroll_offset = std::min(std::max(state.scroll_offset, 0.0), state.max_scroll);
  // clip_rect is set together with the drawn clip and put back to the whole window after the pop,
  // so that what follows is not limited to the log's area.
  state.clip_rect = Rect{0, 74, w, h - 35};
  push_clip(state, state.clip_rect);
  build_console_screen(state, 25, 92 - state.scroll_offset, w - 50);
  pop_clip(state);
  state.clip_rect = Rect{0, 0, w, h};
  text(state, state.console_message.empty() ? "Журнал Minecraft обновляется автоматически" : state.console_message, 25,
       h - 13, 12, kSecondary);
}

void install_layout(AppState& state, double w, double h) {
  backdrop(state, Backdrop::Install, w, h);
  // The block is 470 wide, or the window less 35 on each side when that is narrower; every
  // position below counts from its left edge x and top t.
  const double l = std::min(w - 70, 470.0);
  const double x = (w - l) / 2;
  const double t = (h - 300) / 2;
  text(state, "Установка Quillbrook", x, t, 34, kText);
  clipped(state, "В выбранной папке будут лаунчер, Minecraft, Java и настройки игры.", Rect{x, t + 21, x + l, t + 74},
          16, kSecondary);
  text(state, "Папка установки", x, t + 103, 16, kText);
  clipped(state, state.game_folder.string(), Rect{x, t + 118, x + l, t + 166}, 14, kAccent);
  // While maintenance_busy is set neither button is built; the message below keeps its place and
  // carries the progress or the result.
  if (!state.maintenance_busy) {
    draw_button(state, Rect{x, t + 178, x + 162, t + 222}, InterfaceAction::ChooseInstallFolder, 0, "Выбрать папку…",
                graphics::kNoIcon, false);
    draw_button(state, Rect{x + 174, t + 178, x + 319, t + 222}, InterfaceAction::Install, 0, "Установить",
                graphics::kNoIcon, true);
  }
  clipped(state,
          state.maintenance_message.empty() ? "Лаунчер проверит место на диске и скачает недостающие файлы."
                                            : state.maintenance_message,
          Rect{x, t + 240, x + l, t + 315}, 14, kSecondary);
  window_buttons(state, w);
}

void update_layout(AppState& state, double w, double h) {
  backdrop(state, Backdrop::Overlay, w, h);
  const double l = std::min(w - 72, 480.0);
  const double x = (w - l) / 2;
  const double t = h / 2 - 38;
  text(state, "Quillbrook", x, t, 44, kText);
  // Dereferences update_text without a check, so this may be called only while it holds a value;
  // build_interface tests it first.
  clipped(state, *state.update_text, Rect{x, t + 34, x + l, t + 96}, 16, kSecondary);
  window_buttons(state, w);
}

void sign_in_layout(AppState& state, double w, double h) {
  backdrop(state, Backdrop::Overlay, w, h);
  const double x = (w - 360) / 2;
  const double t = (h - 145) / 2;
  text(state, "Quillbrook", x, t, 44, kText);
  text(state, "Войдите в аккаунт, чтобы открыть лаунчер", x, t + 34, 16, kSecondary);
  // A pending sign-in offers the same SignIn action under another label, plus a way to cancel. The
  // update check and the maintenance message appear only when no sign-in is pending.
  if (state.sign_in_pending) {
    text(state, "Завершите вход в браузере", x, t + 70, 16, kText);
    draw_button(state, Rect{x, t + 88, x + 224, t + 134}, InterfaceAction::SignIn, 0, "Открыть браузер заново",
                graphics::kNoIcon, true);
    draw_button(state, Rect{x + 236, t + 88, x + 358, t + 134}, InterfaceAction::CancelSignIn, 0, "Отменить",
                graphics::kNoIcon, false);
  } else {
    draw_button(state, Rect{x, t + 55, x + 240, t + 101}, InterfaceAction::SignIn, 0, "Войти через браузер",
                icon(IconKind::Person), true);
    if (!state.sign_in_text.empty()) clipped(state, state.sign_in_text, Rect{x, t + 106, x + 370, t + 152}, 14, kSecondary);
    draw_button(state, Rect{x, t + 163, x + 226, t + 201}, InterfaceAction::CheckLauncherUpdate, 0,
                "Проверить обновление", graphics::kNoIcon, false);
    clipped(state, state.maintenance_message, Rect{x, t + 210, x + 390, t + 266}, 13, kAccent);
  }
  window_buttons(state, w);
}

struct Tab {
  const char* label;
  Screen screen;
  IconKind icon;
  double width;  // the least width; a wider label widens its tab
};

constexpr Tab kTabs[] = {{"Главная", Screen::Home, IconKind::House, 90},
                         {"О мире", Screen::AboutWorld, IconKind::Globe, 84},
                         {"Профиль", Screen::Profile, IconKind::Person, 91},
                         {"Настройки", Screen::Settings, IconKind::Sliders, 106}};

// Where a tab's label starts, and the room kept after its end.
constexpr double kTabLabelX = 33;
constexpr double kTabLabelEnd = 2;

// A tab is as wide as its own width, or as its label needs when the face's label is wider: the whole
// label lies inside the tab's region, so a click on its last letter opens its screen.
double tab_width(AppState& state, const Tab& tab) {
  // Without a text engine the label cannot be measured, so the least width stands.
  if (!state.text_engine) return tab.width;
  // Size 14 without a line width must match the call in tabs that draws the label; the drawing
  // then also finds this layout in the cache. A label 80.3 wide needs 33 + 80.3 + 2, rounded up to
  // 116.
  const auto layout = state.text_layouts.get(*state.text_engine, tab.label, 14, std::nullopt);
  return std::max(tab.width, std::ceil(kTabLabelX + layout->width + kTabLabelEnd));
}

void tabs(AppState& state, double w) {
  double widths[std::size(kTabs)];
  double total = 0;
  for (std::size_t i = 0; i < std::size(kTabs); ++i) total += widths[i] = tab_width(state, kTabs[i]);
  // The gap shrinks with the window: 22 from a width of 707 up, 5 at 656 and below, (700 - 641) /
  // 3 = 19.7 at 700.
  const double gap = std::min(22.0, std::max(5.0, (w - 641) / 3));
  total += 3 * gap;
  // Centred, but never left of 150, where the logo and name stand, and kept 104 off the right edge
  // for the window buttons while there is room. With the least tab widths a 1000 wide window
  // starts at 281.5, and a 640 wide one is pushed from 127 to 150. The inner max keeps the upper
  // bound from falling below the lower, which std::clamp does not allow.
  double x = std::clamp((w - total) / 2, 150.0, std::max(150.0, w - 104 - total));
  for (std::size_t i = 0; i < std::size(kTabs); ++i) {
    const Tab& tab = kTabs[i];
    const double width = widths[i];
    const Rect r{x, 19, x + width, 58};
    const auto arg = static_cast<std::uint8_t>(tab.screen);
    record_region(state, r, InterfaceAction::ShowScreen, arg);
    const bool current = state.screen == tab.screen;
    // The tabs share one action, so the screen number in the argument is what tells them apart,
    // for the region and for the focus alike.
    const bool focused = state.focused_control.same(ControlId{InterfaceAction::ShowScreen, arg});
    const graphics::Color c = current ? kAccent : (focused || inside(state, r)) ? kText : kSecondary;
    auto canvas = state.canvas();
    graphics::draw_icon(canvas, tab.icon, x + 17, 38.5, c);
    text(state, tab.label, x + kTabLabelX, 43.5, 14, c);
    if (current) graphics::push_line_stroke(canvas, {{x + 10, 57}, {x + width - 10, 57}}, 1.5, c);
    x += width + gap;
  }
}

void play_button(AppState& state, double w, double b) {
  const double p = w - 264;
  const double q = b + 23;
  const double r = p + 230;
  const double s = q + 53;
  const double d = r - 47;
  // Both regions are recorded before hit_test is asked, because build_interface empties the list
  // at the start of each frame. They meet at d without overlapping: play on the left, the console
  // in the last 47.
  record_region(state, Rect{p, q, d, s}, InterfaceAction::PlayOrCloseGame, 0);
  record_region(state, Rect{d, q, r, s}, InterfaceAction::OpenGameConsole, 0);
  const ControlId under = hit_test(state);
  auto canvas = state.canvas();
  // The shadow is the same shape moved down by 3, so it has to be drawn before the body that
  // covers most of it.
  fill_rounded(state, Rect{p, q + 3, r, s + 3}, 10, SolidBrush{graphics::Color{0, 0, 0, 0.26f}});
  const auto body = RoundedRect::uniform(Rect{p, q, r, s}, 10);
  canvas.draw_list.push(Fill{graphics::rounded_rect_path(body),
                             LinearGradient{{p, q}, {p, s}, {rgb8(0x55, 0x92, 0xD3), rgb8(0x27, 0x4E, 0x8D)}},
                             canvas.transform()});
  // The tint and the highlights are plain rectangles; this clip keeps them from showing outside
  // the rounded corners.
  canvas.draw_list.push(PushClip{graphics::rounded_rect_path(body), canvas.transform()});
  fill_rect(state, Rect{d, q, r, s}, rgb8(0x0B, 0x21, 0x47, 0.24f));
  // Draws the states of one half. The pressed shade needs the pointer over the same half, so
  // dragging off a held button takes it away; the focus line does not depend on the pointer.
  auto part = [&](InterfaceAction action, const Rect& area, double lx0, double lx1) {
    if (under.is(action)) {
      fill_rect(state, area,
                state.pressed_control.is(action) ? graphics::Color{0, 0, 0, 0.18f} : with_alpha(kText, 0.13f));
    }
    if (state.focused_control.is(action)) {
      graphics::push_line_stroke(canvas, {{lx0, s - 5}, {lx1, s - 5}}, 1.3, with_alpha(kText, 0.82f));
    }
  };
  part(InterfaceAction::PlayOrCloseGame, Rect{p, q, d, s}, p + 9, d - 9);
  part(InterfaceAction::OpenGameConsole, Rect{d, q, r, s}, d + 9, r - 9);
  // Popped before the outline, whose stroke straddles the edge and would lose its outer half
  // inside the clip.
  pop_clip(state);
  graphics::push_shape_stroke(canvas, body, 1.2, rgb8(0xA7, 0xD3, 0xFF, 0.77f));
  graphics::push_line_stroke(canvas, {{d, q + 4}, {d, s - 4}}, 1, with_alpha(kText, 0.34f));
  graphics::draw_icon(canvas, IconKind::Play, p + 23, (q + s) / 2, kText);
  text(state, state.game_running ? "Закрыть игру" : "ИГРАТЬ", p + 43, (q + s) / 2 + 6, 16, kText);
  graphics::draw_icon(canvas, IconKind::Terminal, (d + r) / 2, (q + s) / 2, kText);
  clipped(state, state.status_text, Rect{37, b + 46, w - 283, b + 85}, 13, kSecondary);
}

void launch_progress(AppState& state, double w, double b) {
  const auto& progress = *state.launch_progress;
  // A percentage above 100 would run the bar past its track: it counts as 100.
  const float target = static_cast<float>(std::min<unsigned>(progress.percent, 100)) / 100.0f;
  // Each frame covers 13% of the remaining distance, which slows the bar as it nears the target:
  // from 0 towards 0.5 it shows 0.065, then about 0.122. progress_shown lives in the state, so it
  // carries over between frames.
  state.progress_shown += (target - state.progress_shown) * 0.13f;
  const double e = w - 283;
  fill_rounded(state, Rect{37, b + 74, e, b + 80}, 3, SolidBrush{with_alpha(kText, 0.2f)});
  const double f = static_cast<double>(state.progress_shown) * (e - 37);
  // Nothing is drawn until the filled part is at least one pixel wide.
  if (f >= 1) {
    const Rect bar{37, b + 74, 37 + f, b + 80};
    // The gradient runs over the whole track, not the filled part, so the colour at a given point
    // stays the same while the bar grows.
    fill_rounded(state, bar, 3, LinearGradient{{37, b + 74}, {e, b + 74}, {rgb8(0x6F, 0xB2, 0xFB), kAccent}});
    const double seconds =
        std::chrono::duration<double>(state.now() - state.progress_started_at).count();
    // The fraction of a cycle of 1.2 seconds: 3 seconds give 2.5 cycles and a phase of 0.5.
    const double phase = seconds / 1.2 - std::floor(seconds / 1.2);
    // Centre of the moving highlight, which reaches 32 to each side. It starts at -13, ending at
    // 19, left of the bar's start at 37, and finishes at f + 87, beginning at f + 55, past the
    // bar's end at f + 37. The jump back to the start is therefore never seen.
    const double c = (f + 100) * phase - 13;
    fill_rounded(state, bar, 3,
                 LinearGradient{{c - 32, b + 74},
                                {c + 32, b + 74},
                                {with_alpha(kText, 0.0f), with_alpha(kText, 0.8f), with_alpha(kText, 0.0f)}});
  }
  clipped(state, progress.text, Rect{37, b + 46, w - 330, b + 72}, 13, kSecondary);
  text(state, std::to_string(progress.percent) + "%", w - 320, b + 60, 13, kAccent);
  // Takes exactly the rectangle the play button has otherwise, so a launch cannot be started again
  // from here while one is in progress.
  draw_button(state, Rect{w - 264, b + 23, w - 34, b + 76}, InterfaceAction::OpenGameConsole, 0, "Консоль игры",
              icon(IconKind::Terminal), false);
}

void main_view(AppState& state, double w, double h) {
  const double b = h - 108;
  const double m = side_margin(w);
  const double c = content_width(w);
  double content = 0;
  // The height has to be known before the screen is built, because the scroll offset decides where
  // it starts. The figures are fixed, so a screen whose content grows needs its figure changed
  // here; only the console log is measured.
  switch (state.screen) {
    case Screen::Home: content = 330; break;
    case Screen::AboutWorld: content = 475; break;
    case Screen::Profile: content = c < 710 ? 585 : 370; break;
    case Screen::Console: content = measure_log_height(state.log_text, w - 2 * m).height; break;
    case Screen::Settings: break;
  }
  // Settings gets a fixed panel instead of a scrolled page, so its scroll values are left alone
  // here.
  if (state.screen != Screen::Settings) {
    // The page shows between 74 and b: at a height of 700 that is 518, so a profile 585 high
    // scrolls by up to 67.
    state.max_scroll = std::max(0.0, content - (b - 74));
    state.scroll_offset = std::clamp(state.scroll_offset, 0.0, state.max_scroll);
  }
  // Pushed before the clip and all content, since it covers the whole window.
  backdrop(state,
           state.screen == Screen::Home       ? Backdrop::MainHome
           : state.screen == Screen::Settings ? Backdrop::MainSettings
                                              : Backdrop::Main,
           w, h);
  state.clip_rect = Rect{0, 74, w, b};
  push_clip(state, state.clip_rect);
  const double y = 99 - state.scroll_offset;
  switch (state.screen) {
    case Screen::Home: build_home_screen(state, m, y, w); break;
    case Screen::AboutWorld: {
      const double width = std::min(c, 930.0);
      build_about_screen(state, (w - width) / 2, y, width);
      break;
    }
    case Screen::Profile: {
      const double width = std::min(c, 850.0);
      build_profile_screen(state, (w - width) / 2, y, width);
      break;
    }
    case Screen::Settings: {
      // The same function places the card in the backdrop, so the controls and the card stay
      // aligned.
      const Rect panel = settings_panel(w, h);
      build_settings_screen(state, panel.x0, panel.y0, panel.x1, panel.y1, true);
      break;
    }
    case Screen::Console: build_console_screen(state, m, y, w - 2 * m); break;
  }
  pop_clip(state);
  // The test for max_scroll also keeps the division below from dividing by zero.
  if (state.screen != Screen::Settings && state.max_scroll > 0) {
    const double v = b - 74;
    const double track = v - 20;
    // The thumb takes the share of the track that is visible, but at least 25. With 518 of 585
    // visible and a track of 498 it is about 441 long, and its top moves from 84 to about 141.
    const double thumb = std::max(25.0, v * track / content);
    const double top = 84 + (track - thumb) * state.scroll_offset / state.max_scroll;
    fill_rounded(state, Rect{w - 13, top, w - 9, top + thumb}, 2, SolidBrush{with_alpha(kText, 0.55f)});
  }
  // The header and the bottom bar lie outside the page area, so the whole window has to be in
  // force again before their regions are recorded.
  state.clip_rect = Rect{0, 0, w, h};
  auto canvas = state.canvas();
  if (state.screen == Screen::Settings) {
    graphics::push_line_stroke(canvas, {{28, b}, {w - 28, b}}, 1, with_alpha(kText, 0.13f));
  }
  if (state.logo_image) {
    // Scaled by width alone to 29 logical pixels; the height follows the picture's proportions.
    image(state, state.logo_image, Affine::translate(28, 23) * Affine::scale(29.0 / state.logo_image->width()),
          ImageQuality::Bilinear);
  }
  text(state, "Quillbrook", 64, 45, 17, kText);
  tabs(state, w);
  const Rect minimize{w - 100, 16, w - 58, 60};
  const Rect close{w - 55, 16, w - 13, 60};
  record_region(state, minimize, InterfaceAction::MinimizeWindow, 0);
  record_region(state, close, InterfaceAction::CloseWindow, 0);
  const bool min_hot = state.focused_control.is(InterfaceAction::MinimizeWindow) || inside(state, minimize);
  const bool close_hot = state.focused_control.is(InterfaceAction::CloseWindow) || inside(state, close);
  graphics::draw_icon(canvas, IconKind::MinimizeBar, w - 79, 38, min_hot ? kText : kSecondary);
  graphics::draw_icon(canvas, IconKind::Cross, w - 34, 38, close_hot ? kCloseHot : kSecondary);
  // A running launch outranks a running game, in the same order as the choice of controls below.
  const char* title = state.launch_progress ? "Загрузка Minecraft" : state.game_running ? "Игра запущена" : "Quillbrook";
  text(state, title, 37, b + 39, 17, kText);
  if (state.launch_progress) {
    launch_progress(state, w, b);
  } else {
    play_button(state, w, b);
  }
}

}  // namespace

void build_interface(AppState& state, double w, double h) {
  // The regions, slider track and scrollbar belong to one frame and are recorded anew while it is
  // built; without the reset, controls of the previous screen would stay behind.
  state.hit_regions.clear();
  state.slider_track.reset();
  state.scrollbar.reset();
  state.clip_rect = Rect{0, 0, w, h};
  // The first match wins: the console window, then installation, then an update message, then
  // sign-in. The main view is reached only with a signed-in player.
  if (state.console_mode) {
    console_layout(state, w, h);
  } else {
    if (state.install_screen) {
      install_layout(state, w, h);
    } else if (state.update_text) {
      update_layout(state, w, h);
    } else if (!state.signed_in_player) {
      sign_in_layout(state, w, h);
    } else {
      main_view(state, w, h);
    }
  }
  // Comes last, when all regions of the new frame have been recorded.
  update_hover_cursor(state);
}

}  // namespace qb::ui
