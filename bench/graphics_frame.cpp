// Frame building and rasterisation: a representative launcher frame (about 300 commands: the
// background picture, gradients, rounded strokes, icons, 40 texts, clips) built into a draw list and
// executed into a 1000 × 640 logical frame at scale 1 and 2, with a warm text cache; the cost of a
// text-cache hit and of a miss; and the launcher's own screens through the frame renderer (building
// the interface and rasterising it, a frame during a screen fade, and a frame where nothing changed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "graphics/embedded_images.hpp"
#include "graphics/icons.hpp"
#include "graphics/pango_text.hpp"
#include "graphics/raster.hpp"
#include "interface/preview_scenes.hpp"
#include "interface/renderer.hpp"
#include "interface/shell_calls.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace qb::graphics;

constexpr double kWidth = 1000;
constexpr double kHeight = 640;

const Color kText = rgb8(0xF9, 0xF6, 0xFF);
const Color kSecondary = rgb8(0xCB, 0xD0, 0xE5);
const Color kAccent = rgb8(0xD9, 0xCA, 0xFF);
const Color kPanel = rgb8(0x16, 0x1E, 0x2C, 0.82f);
const Color kLine = rgb8(0xFF, 0xFF, 0xFF, 0.10f);

struct Fixture {
  PangoTextEngine engine;
  TextLayoutCache cache;
  DrawList list;
  EmbeddedImages images;

  Fixture() {
    auto decoded = decode_embedded_images();
    if (!decoded) {
      std::fprintf(stderr, "decode embedded Quillbrook image: %s\n", decoded.error().c_str());
      std::exit(1);
    }
    images = std::move(*decoded);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void button(Canvas& c, Rect r, const char* label, IconKind icon, bool primary) {
  if (primary) {
    push_gradient_fill(c, RoundedRect::uniform(r, 12), r.x0, r.y0, r.x1, r.y1, kAccent, rgb8(0xA8, 0x96, 0xF0));
  } else {
    c.draw_list.push(Fill{rounded_rect_path(RoundedRect::uniform(r, 12)), SolidBrush{rgb8(0xFF, 0xFF, 0xFF, 0.06f)},
                          c.transform()});
  }
  push_shape_stroke(c, RoundedRect::uniform(r, 12), 1.0, kLine);
  draw_icon(c, icon, r.x0 + 22, (r.y0 + r.y1) / 2, primary ? rgb8(0x0B, 0x11, 0x1A) : kText);
  draw_text(c, label, static_cast<float>(r.x0 + 40), static_cast<float>((r.y0 + r.y1) / 2 + 5), 15,
            primary ? rgb8(0x0B, 0x11, 0x1A) : kText);
}

// Builds one frame of the main view: background, header with tabs, content cards, status, play.
void build_frame(Canvas& c, const EmbeddedImages& images) {
  const double w = kWidth, h = kHeight;
  const double iw = images.background->width(), ih = images.background->height();
  const double k = std::max(w / iw, h / ih);
  c.draw_list.push(Fill{Rect{0, 0, iw, ih}, ImageBrush{images.background, 1.0f, ImageQuality::Bilinear},
                        c.transform() * Affine::translate((w - iw * k) / 2, (h - ih * k) / 2) * Affine::scale(k)});

  // Header band with the logo, the title and four tabs.
  c.draw_list.push(Fill{Rect{0, 0, w, 74}, SolidBrush{rgb8(0x0B, 0x11, 0x1A, 0.72f)}, c.transform()});
  push_line_stroke(c, {{0, 74}, {w, 74}}, 1, kLine);
  c.draw_list.push(Fill{Rect{0, 0, 128, 128}, ImageBrush{images.logo, 1.0f, ImageQuality::Bilinear},
                        c.transform() * Affine::translate(22, 22) * Affine::scale(29.0 / 128)});
  draw_text(c, "Quillbrook", 60, 43, 19, kText);
  const char* tabs[] = {"Главная", "О мире", "Профиль", "Настройки"};
  const IconKind tab_icons[] = {IconKind::House, IconKind::Globe, IconKind::Person, IconKind::Sliders};
  for (int i = 0; i < 4; ++i) {
    const Rect r{260.0 + i * 128, 18, 378.0 + i * 128, 56};
    if (i == 0) {
      push_gradient_fill(c, RoundedRect::uniform(r, 19), r.x0, r.y0, r.x1, r.y1, kAccent, rgb8(0xB9, 0xA8, 0xF5));
    }
    push_shape_stroke(c, RoundedRect::uniform(r, 19), 1, kLine);
    draw_icon(c, tab_icons[i], r.x0 + 22, 37, i == 0 ? rgb8(0x0B, 0x11, 0x1A) : kSecondary);
    draw_text(c, tabs[i], static_cast<float>(r.x0 + 40), 42, 15, i == 0 ? rgb8(0x0B, 0x11, 0x1A) : kSecondary);
  }
  draw_icon(c, IconKind::MinimizeBar, w - 75, 37, kSecondary);
  draw_icon(c, IconKind::Cross, w - 33, 37, kSecondary);

  // Content, clipped to the area between the header and the bottom bar.
  c.draw_list.push(PushClip{Rect{0, 74, w, h - 108}, c.transform()});
  draw_text(c, "Добро пожаловать в Quillbrook", 40, 130, 30, kText);
  draw_text(c, "Сервер открыт для всех игроков", 40, 160, 16, kSecondary);
  const char* titles[] = {"Государства", "Дипломатия", "Экономика", "Подключение", "Игра и трей", "Файлы"};
  const IconKind card_icons[] = {IconKind::Globe, IconKind::Person, IconKind::Server,
                                 IconKind::Server, IconKind::Play, IconKind::Folder};
  for (int i = 0; i < 6; ++i) {
    const double x = 40 + (i % 3) * 310.0, y = 190 + (i / 3) * 170.0;
    const Rect card{x, y, x + 290, y + 150};
    c.draw_list.push(Fill{rounded_rect_path(RoundedRect::uniform(card, 18)), SolidBrush{kPanel}, c.transform()});
    push_gradient_fill(c, RoundedRect::uniform({x, y, x + 290, y + 40}, 18), x, y, x + 290, y,
                       rgb8(0xD9, 0xCA, 0xFF, 0.18f), rgb8(0xD9, 0xCA, 0xFF, 0.0f));
    push_shape_stroke(c, RoundedRect::uniform(card, 18), 1, kLine);
    push_circle_stroke(c, {{x + 32, y + 32}, 16}, 1.2, kAccent);
    draw_icon(c, card_icons[i], x + 32, y + 32, kAccent);
    draw_text(c, titles[i], static_cast<float>(x + 58), static_cast<float>(y + 38), 17, kText);
    draw_clipped_text(c, "Земли делятся между государствами игроков, их границы меняются в войнах и договорах.",
                      {x + 18, y + 60, x + 272, y + 140}, 14, kSecondary);
    for (int j = 0; j < 4; ++j) {
      push_circle_stroke(c, {{x + 200 + j * 18.0, y + 32}, 5}, 1.2, kSecondary);
      push_line_stroke(c, {{x + 18, y + 142.0 - j * 2}, {x + 272, y + 142.0 - j * 2}}, 0.5, kLine);
    }
  }
  // A log view below the cards, in its own nested clip: striped rows with a mark and a line each.
  c.draw_list.push(PushClip{Rect{40, 530, w - 40, h - 108}, c.transform()});
  for (int i = 0; i < 20; ++i) {
    const double y = 530 + i * 18.0;
    c.draw_list.push(Fill{Rect{40, y, w - 40, y + 18}, SolidBrush{rgb8(0xFF, 0xFF, 0xFF, i % 2 ? 0.03f : 0.06f)},
                          c.transform()});
    draw_icon(c, IconKind::Check, 54, y + 9, kAccent);
    push_shape_stroke(c, RoundedRect::uniform({70, y + 3, 150, y + 15}, 6), 1, kLine);
    push_line_stroke(c, {{160, y + 17.5}, {w - 60, y + 17.5}}, 0.5, kLine);
    draw_text(c, "[12:0" + std::to_string(i % 10) + "] Строка журнала игры " + std::to_string(i), 170,
              static_cast<float>(y + 13), 13, kSecondary);
  }
  c.draw_list.push(PopClip{});
  c.draw_list.push(PopClip{});

  // Bottom bar: status, progress, buttons and the play button clipped to its rounded shape.
  c.draw_list.push(Fill{Rect{0, h - 108, w, h}, SolidBrush{rgb8(0x0B, 0x11, 0x1A, 0.78f)}, c.transform()});
  push_line_stroke(c, {{0, h - 108}, {w, h - 108}}, 1, kLine);
  draw_text(c, "Клиент готов к запуску", 40, static_cast<float>(h - 66), 15, kText);
  draw_text(c, "Сервер: play.quillbrook.net", 40, static_cast<float>(h - 44), 13, kSecondary);
  c.draw_list.push(Fill{rounded_rect_path(RoundedRect::uniform({40, h - 30, 400, h - 24}, 3)),
                        LinearGradient{{40, 0}, {400, 0}, {kAccent, kText, kAccent}}, c.transform()});
  button(c, {w - 520, h - 80, w - 380, h - 36}, "Консоль", IconKind::Terminal, false);
  button(c, {w - 370, h - 80, w - 250, h - 36}, "Профиль", IconKind::Person, false);
  const RoundedRect play = RoundedRect::uniform({w - 236, h - 88, w - 40, h - 28}, 30);
  c.draw_list.push(PushClip{rounded_rect_path(play), c.transform()});
  push_gradient_fill(c, play, w - 236, h - 88, w - 40, h - 28, kAccent, rgb8(0x9C, 0x86, 0xF2));
  c.draw_list.push(Fill{Rect{w - 236, h - 88, w - 140, h - 28},
                        LinearGradient{{w - 236, 0},
                                       {w - 140, 0},
                                       {rgb8(0xFF, 0xFF, 0xFF, 0.0f), rgb8(0xFF, 0xFF, 0xFF, 0.25f),
                                        rgb8(0xFF, 0xFF, 0xFF, 0.0f)}},
                        c.transform()});
  draw_icon(c, IconKind::Play, w - 196, h - 58, rgb8(0x0B, 0x11, 0x1A));
  draw_text(c, "Играть", static_cast<float>(w - 172), static_cast<float>(h - 52), 20, rgb8(0x0B, 0x11, 0x1A));
  c.draw_list.push(PopClip{});
  push_shape_stroke(c, play, 1, kLine);
}

int count_texts(const DrawList& list) {
  int n = 0;
  for (const auto& command : list.commands) n += std::holds_alternative<GlyphRun>(command);
  return n;
}

// Rebuilds the frame (warm text cache) and rasterises it, as a dirty frame does.
void BM_FrameBuildAndRaster(benchmark::State& state) {
  Fixture& f = fixture();
  const double scale = static_cast<double>(state.range(0));
  FrameSurface surface(static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale));
  Canvas canvas{f.list, scale, &f.engine, &f.cache};
  f.list.clear();
  build_frame(canvas, f.images);  // warms the cache
  for (auto _ : state) {
    f.list.clear();
    build_frame(canvas, f.images);
    render_draw_list(surface.surface(), f.list);
    benchmark::DoNotOptimize(surface.data());
  }
  state.counters["commands"] = static_cast<double>(f.list.size());
  state.counters["glyph_runs"] = count_texts(f.list);
  state.counters["texts"] = static_cast<double>(f.cache.size());
}
BENCHMARK(BM_FrameBuildAndRaster)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_FrameBuild(benchmark::State& state) {
  Fixture& f = fixture();
  Canvas canvas{f.list, 1.0, &f.engine, &f.cache};
  f.list.clear();
  build_frame(canvas, f.images);
  for (auto _ : state) {
    f.list.clear();
    build_frame(canvas, f.images);
    benchmark::DoNotOptimize(f.list.commands.data());
  }
  state.counters["commands"] = static_cast<double>(f.list.size());
}
BENCHMARK(BM_FrameBuild)->Unit(benchmark::kMicrosecond);

void BM_FrameRaster(benchmark::State& state) {
  Fixture& f = fixture();
  const double scale = static_cast<double>(state.range(0));
  Canvas canvas{f.list, scale, &f.engine, &f.cache};
  f.list.clear();
  build_frame(canvas, f.images);
  FrameSurface surface(static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale));
  for (auto _ : state) {
    render_draw_list(surface.surface(), f.list);
    benchmark::DoNotOptimize(surface.data());
  }
}
BENCHMARK(BM_FrameRaster)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_TextCacheHit(benchmark::State& state) {
  Fixture& f = fixture();
  f.cache.get(f.engine, "Клиент готов к запуску", 15, {});
  for (auto _ : state) {
    auto layout = f.cache.get(f.engine, "Клиент готов к запуску", 15, {});
    benchmark::DoNotOptimize(layout);
  }
}
BENCHMARK(BM_TextCacheHit);

// draw_text on a hit: the lookup plus pushing the glyph runs.
void BM_DrawTextHit(benchmark::State& state) {
  Fixture& f = fixture();
  Canvas canvas{f.list, 1.0, &f.engine, &f.cache};
  for (auto _ : state) {
    f.list.clear();
    draw_text(canvas, "Клиент готов к запуску", 40, 574, 15, kText);
    benchmark::DoNotOptimize(f.list.commands.data());
  }
}
BENCHMARK(BM_DrawTextHit);

// What a miss costs: shaping and laying out a new text.
void BM_TextLayoutMiss(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto layout = f.engine.layout_text("Клиент готов к запуску", 15, {});
    benchmark::DoNotOptimize(layout);
  }
}
BENCHMARK(BM_TextLayoutMiss);

// ---- The launcher's screens through render_frame ----

// A window whose presenting costs nothing, so that only building and rasterising are timed.
class NullWindow final : public qb::ui::Window {
 public:
  NullWindow(qb::ui::PixelSize size, double scale) : size_(size), scale_(scale) {}
  double scale_factor() const override { return scale_; }
  qb::ui::PixelSize inner_size() const override { return size_; }
  bool is_minimized() const override { return false; }
  void set_cursor(qb::ui::CursorKind) override {}
  void request_redraw() override {}
  void set_ime_cursor_area(const Rect&) override {}
  bool present(const qb::ui::PresentRequest&) override { return true; }
  bool apply_rounded_region(const std::optional<Rect>&) override { return true; }

 private:
  qb::ui::PixelSize size_;
  double scale_;
};

qb::ui::PreviewScene scene(const char* name, double scale, bool null_window) {
  static qb::test::TempDir skins;
  auto out = qb::ui::render_preview_scene(name, scale, skins.path());
  if (null_window) out.state->window = std::make_shared<NullWindow>(out.window->inner_size(), scale);
  return out;
}

const char* const kScreens[] = {"settings-game", "home", "launch-progress", "console"};

// A rebuilt frame: the interface built from the state and rasterised (warm text cache, background
// already scaled for this size).
void BM_ScreenFrame(benchmark::State& state) {
  const char* name = kScreens[state.range(0)];
  const double scale = static_cast<double>(state.range(1)) / 2;
  auto s = scene(name, scale, true);
  auto& app = *s.state;
  for (auto _ : state) {
    app.dirty = true;
    qb::ui::render_frame(app);
  }
  state.SetLabel(std::string(name) + " @" + std::to_string(scale).substr(0, 3));
  state.counters["commands"] = static_cast<double>(app.draw_list.size());
}
BENCHMARK(BM_ScreenFrame)->ArgsProduct({{0, 1, 2, 3}, {2, 4}})->Unit(benchmark::kMillisecond);

// A frame in the middle of a screen fade: shown again with the old content blended over it, as an
// offscreen window presents it (the copy and the blend that the window does).
void BM_FadeFrame(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0)) / 2;
  auto s = scene("fade-half", scale, false);
  auto& app = *s.state;
  const auto built = app.renderer.frames_built;
  for (auto _ : state) qb::ui::render_frame(app);
  if (app.renderer.frames_built != built) state.SkipWithError("a fade frame rebuilt the interface");
}
BENCHMARK(BM_FadeFrame)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// A frame where nothing changed: no rebuild and no raster, only the present (free here).
void BM_UnchangedFrame(benchmark::State& state) {
  auto s = scene("settings-game", 1.0, true);
  auto& app = *s.state;
  qb::ui::render_frame(app);
  const auto built = app.renderer.frames_built;
  for (auto _ : state) qb::ui::render_frame(app);
  if (app.renderer.frames_built != built) state.SkipWithError("an unchanged frame was rebuilt");
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

// The benchmark runs without the window shell: settings are applied in memory, no game log is read.
namespace qb::ui {
void commit_settings(qb::shell::AppState& state) { apply_settings_form(state); }
bool poll_game_log(qb::shell::AppState&) { return false; }
}  // namespace qb::ui

BENCHMARK_MAIN();
