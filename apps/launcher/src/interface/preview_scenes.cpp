/*
 * Builds named launcher states from one shared baseline, renders each into an offscreen window and
 * returns both. render_preview_scene takes an AppState from base_state, attaches the window, lets
 * the branch for the name change fields, and renders once at the end; the fade and animation
 * scenes render several times and return early. Time comes from a fixed clock, so a scene reaches
 * a given moment by moving that clock or by backdating a start time. The profile scenes also write
 * a skin file to disk and load it back.
 */
#include "interface/preview_scenes.hpp"

#include <cmath>
#include <functional>

#include "graphics/embedded_images.hpp"
#include "interface/input.hpp"
#include "interface/renderer.hpp"
#include "interface/screens.hpp"
#include "interface/text_field.hpp"

namespace qb::ui {

using shell::AppState;

namespace {

using namespace std::chrono_literals;

// render_preview_scene compares against these strings by hand, so a new name needs a matching
// branch there; a name that matches none comes back without a state.
constexpr const char* kNames[] = {
    "sign-in",          "sign-in-pending",     "sign-in-error",       "install",
    "install-busy",     "update",              "home",                "home-focus",
    "launch-progress",  "playing",             "about",               "console",
    "console-window",   "settings-connection", "settings-editing",    "settings-game",
    "settings-files",   "settings-maintenance", "profile",            "profile-narrow",
    "fade-half",        "appear-0",            "appear-50",           "appear-100",
    "minimize-50",      "minimize-100",        "hide-to-tray-50",     "exit-50",
};

std::string long_log() {
  std::string log;
  for (int i = 0; i < 120; ++i) {
    log += "[12:" + std::to_string(10 + i % 50) + ":0" + std::to_string(i % 10) + "] [Render thread/INFO]: ";
    // The branches are tested in order, so a line that fits both takes the first: i = 38 gives 3
    // for both 38 % 7 and 38 % 11, while i = 94 fits both tests and gets the Russian text. The mix
    // covers Cyrillic, very long and short lines.
    if (i % 7 == 3) {
      log += "Загружаю ресурсы мира: регион " + std::to_string(i) + " из 120, чанки и сущности готовы к отрисовке";
    } else if (i % 11 == 5) {
      log += "Reloading ResourceManager: vanilla, fabric, quillbrook-overlay, tessark-graphics-pack-with-a-very-long-name";
    } else {
      log += "Sound engine started, OpenAL device chosen";
    }
    // Every third line ends in CR LF, so the log view is exercised with both line endings in one
    // text.
    log += i % 3 == 0 ? "\r\n" : "\n";
  }
  return log;
}

struct Base {
  Instant now = Instant{} + 1000s;
};

std::unique_ptr<AppState> base_state(double scale, PixelSize logical, bool console) {
  // Decoded once per process and shared by all scenes. If decoding fails, the scenes are built
  // with empty images instead of failing.
  static const graphics::EmbeddedImages images = [] {
    auto decoded = graphics::decode_embedded_images();
    return decoded ? std::move(*decoded) : graphics::EmbeddedImages{};
  }();
  auto state = std::make_unique<AppState>();
  state->clock.fixed = Base{}.now;
  state->background_image = images.background;
  state->logo_image = images.logo;
  shell::init_text(*state);
  state->console_mode = console;
  state->screen = console ? Screen::Console : Screen::Home;
  state->memory_max_mib = 16297;
  state->physical_memory_mib = 16297;
  state->settings_form.server_address = "play.quillbrook.net:25566";
  state->settings_form.memory_mib = 6144;
  // Copied after the form is filled, so form and applied settings start out equal and a scene
  // shows a difference only where its branch makes one.
  state->applied_settings = state->settings_form;
  state->data_root = "/home/player/.local/share/Quillbrook";
  state->game_folder = "/home/player/Игры/Quillbrook";
  state->status_text = "Клиент готов к запуску";
  // The state holds physical pixels: a logical width of 1200 at scale 1.5 becomes 1800.
  state->window_width = static_cast<std::uint32_t>(std::lround(logical.width * scale));
  state->window_height = static_cast<std::uint32_t>(std::lround(logical.height * scale));
  return state;
}

void signed_in(AppState& s) { s.signed_in_player = "Calm_Owl"; }

void point_at(AppState& s, double x, double y) {
  s.pointer_inside = true;
  s.pointer_x = static_cast<float>(x * s.scale_factor());
  s.pointer_y = static_cast<float>(y * s.scale_factor());
}

void render(AppState& s) {
  // At an unchanged size render_frame rebuilds only a dirty state, so without this flag a second
  // call would present the old picture again.
  s.dirty = true;
  render_frame(s);
}

void animate(AppState& s, AnimationKind kind, std::chrono::nanoseconds duration, double fraction) {
  // The frame must exist before the animation is set. render_frame does not rebuild a same-sized
  // frame while an animation runs, and when it has to create the surface it restarts an Appear
  // animation at the current instant, which would lose the wanted fraction.
  render(s);
  // Backdating the start gives the progress without moving the clock: with fraction 0.5 the
  // animation began half a duration ago, so animation_progress returns 0.5.
  s.animation = WindowAnimation{s.now() - std::chrono::duration_cast<std::chrono::nanoseconds>(duration * fraction),
                                duration, kind};
  render_frame(s);
}

}  // namespace

void apply_settings_form(AppState& state) {
  state.settings_save_at.reset();
  // Works on a copy so that the form keeps the text as typed; the normalised address goes only to
  // the applied settings.
  auto copy = state.settings_form;
  if (auto address = normalize_server_address(copy.server_address)) {
    copy.server_address = *address;
    state.settings_error.clear();
  } else {
    state.settings_error = "Укажите IP или домен сервера.";
    // A bad address holds back only itself: the other fields of the form are still applied.
    copy.server_address = state.applied_settings.server_address;
  }
  state.applied_settings = copy;
}

std::vector<std::string> preview_scene_names() { return {std::begin(kNames), std::end(kNames)}; }

bool write_sample_skin(const std::filesystem::path& file) {
  // Rectangles lie on whole pixels, so no edge is blended. The face fills x 8 to 15, y 8 to 15,
  // and the hat layer lies 32 pixels to its right, where load_skin_face_preview reads them. Later
  // fills cover earlier ones, so hair, eyes and mouth must follow the skin tone.
  cairo_surface_t* skin = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cr = cairo_create(skin);
  // Face: skin tone with eyes, a mouth and hair on top.
  cairo_set_source_rgb(cr, 0.86, 0.66, 0.52);
  cairo_rectangle(cr, 8, 8, 8, 8);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.33, 0.22, 0.13);
  cairo_rectangle(cr, 8, 8, 8, 2);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 9, 12, 2, 1);
  cairo_rectangle(cr, 13, 12, 2, 1);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.25, 0.35, 0.85);
  cairo_rectangle(cr, 10, 12, 1, 1);
  cairo_rectangle(cr, 13, 12, 1, 1);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.55, 0.3, 0.3);
  cairo_rectangle(cr, 11, 14, 2, 1);
  cairo_fill(cr);
  // Hat layer: an opaque band and a half-transparent brim.
  cairo_set_source_rgba(cr, 0.45, 0.2, 0.7, 1.0);
  cairo_rectangle(cr, 40, 8, 8, 1);
  cairo_fill(cr);
  // Half alpha makes the second row mix hat and hair in the preview, while the row above hides the
  // hair completely. The hat rows below stay transparent and show the face unchanged.
  cairo_set_source_rgba(cr, 0.45, 0.2, 0.7, 0.5);
  cairo_rectangle(cr, 40, 9, 8, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(skin, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(skin);
  return ok;
}

PreviewScene render_preview_scene(std::string_view name, double scale, const std::filesystem::path& skin_folder) {
  const bool console = name == "console-window";
  const PixelSize logical = console ? PixelSize{900, 580} : PixelSize{1200, 710};
  PreviewScene scene;
  scene.state = base_state(scale, logical, console);
  scene.window = std::make_shared<OffscreenWindow>(
      PixelSize{scene.state->window_width, scene.state->window_height}, scale);
  AppState& s = *scene.state;
  s.window = scene.window;

  // The baseline already is this scene, since nobody is signed in. The empty branch keeps the name
  // from reaching the final else, which drops the state.
  if (name == "sign-in") {
  } else if (name == "sign-in-pending") {
    s.sign_in_pending = true;
  } else if (name == "sign-in-error") {
    s.sign_in_text = "Не удалось начать вход: сервер аккаунтов не отвечает. Проверьте подключение к интернету.";
    s.maintenance_message = "Доступна новая версия лаунчера.";
    point_at(s, 600, 390);
  } else if (name == "install") {
    s.install_screen = true;
  } else if (name == "install-busy") {
    s.install_screen = true;
    s.maintenance_busy = true;
    s.maintenance_message = "Скачиваю файлы клиента: 812 из 1904 МБ (42%)";
  } else if (name == "update") {
    s.update_text = "Скачиваю обновление лаунчера: 3,4 из 18,2 МБ";
  } else if (name == "home") {
    signed_in(s);
  } else if (name == "home-focus") {
    signed_in(s);
    s.focused_control = ControlId{InterfaceAction::EditServerAddress, 0};
    point_at(s, 100, 375);
  } else if (name == "launch-progress") {
    signed_in(s);
    s.launch_progress = shell::LaunchProgress{42, "Проверяю файлы клиента и готовлю ресурсы"};
    s.progress_shown = 0.42f;
    s.progress_started_at = s.now() - 500ms;
  } else if (name == "playing") {
    signed_in(s);
    s.game_running = true;
    s.status_text = "Игра запущена. Приятной игры!";
    point_at(s, 1000, 650);
  } else if (name == "about") {
    signed_in(s);
    // Set directly, because switch_screen would also move the focus and reset the scroll offset,
    // and for the profile and settings screens overwrite the form.
    s.screen = Screen::AboutWorld;
  } else if (name == "console") {
    signed_in(s);
    s.screen = Screen::Console;
    s.log_text = long_log();
    // Far larger than the height of the sample log; switch_screen uses the largest double in the
    // same way when it opens the console.
    s.scroll_offset = 1e18;
  } else if (name == "console-window") {
    s.log_text = long_log();
    s.scroll_offset = 1e18;
    s.console_message = "Журнал скопирован в буфер обмена";
  } else if (name.starts_with("settings")) {
    signed_in(s);
    s.screen = Screen::Settings;
    if (name == "settings-connection") {
      s.settings_error = "Укажите IP или домен сервера.";
      point_at(s, 700, 174);
    } else if (name == "settings-editing") {
      focus_text_field(s, false);
      s.editor->set_text("пример.рф:25565");
      // The range counts UTF-8 bytes, not letters: the six Cyrillic letters take 12 bytes, so the
      // selection is 0 to 12 and ends before the dot.
      s.editor->select_byte_range(0, std::string_view("пример").size());
      s.settings_form.release_channel = storage::ReleaseChannel::Test;
      s.focused_control = ControlId{InterfaceAction::FocusServerAddress, 0};
    } else if (name == "settings-game") {
      s.settings_section = SettingsSection::GameAndTray;
      s.settings_form.show_tray_icon = false;
      s.settings_form.close_to_tray = true;
      s.focused_control = ControlId{InterfaceAction::MemoryLimitSlider, 0};
      point_at(s, 700, 333);
    } else if (name == "settings-files") {
      s.settings_section = SettingsSection::Files;
      s.files_message = "Папка игры перенесена в /home/player/Игры/Quillbrook.";
      s.shortcut_message = "Ярлык создан на рабочем столе.";
      point_at(s, 700, 258);
    } else if (name == "settings-maintenance") {
      s.settings_section = SettingsSection::Maintenance;
      s.maintenance_message =
          "Отчёт о работе сохранён: /home/player/.local/share/Quillbrook/runtime/client/reports/diagnostics/"
          "2026-12-31-14-05/quillbrook-diagnostics.txt. Приложите его к сообщению о проблеме.";
      s.settings_error = "Не удалось сохранить настройки. Отказано в доступе (os error 13)";
    }
  } else if (name.starts_with("profile")) {
    signed_in(s);
    s.screen = Screen::Profile;
    const auto skin = skin_folder / "sample-skin.png";
    write_sample_skin(skin);
    s.settings_form.custom_skin = skin;
    s.applied_settings.custom_skin = skin;
    // A failed load leaves the preview empty, and the profile screen then draws the person icon in
    // its place.
    if (auto face = load_skin_face_preview(s.settings_form)) s.face_preview = *face;
    if (name == "profile-narrow") {
      // Only the window shrinks. render_frame takes its size from the window, so the frame becomes
      // 700 logical pixels wide although state.window_width keeps the wider value.
      scene.window->resize(PixelSize{static_cast<std::uint32_t>(std::lround(700 * scale)), s.window_height});
    }
  } else if (name == "fade-half") {
    signed_in(s);
    // Puts the home screen into the frame surface; switch_screen needs it there to take the
    // snapshot that fades out.
    render(s);
    switch_screen(s, Screen::AboutWorld);
    render(s);  // the first rebuilt frame starts the fade's clock
    // Half of the 0.22 s fade: fade_alpha gets p = 0.5 and u = 0.5, and 127.5 rounds to an overlay
    // alpha of 128. The frame is already built, so the next call only presents it.
    s.clock.fixed = s.now() + 110ms;
    render_frame(s);
    return scene;
  } else if (name.starts_with("appear") || name.starts_with("minimize") || name.starts_with("hide") ||
             name.starts_with("exit")) {
    signed_in(s);
    // The hyphen matters: "appear-50" ends in "-50", not "-0", so it falls through to 0.5.
    const double fraction = name.ends_with("-0") ? 0.0 : name.ends_with("-100") ? 1.0 : 0.5;
    if (name.starts_with("appear")) animate(s, AnimationKind::Appear, kAppearDuration, fraction);
    if (name.starts_with("minimize")) animate(s, AnimationKind::Minimize, kMinimizeDuration, fraction);
    if (name.starts_with("hide")) animate(s, AnimationKind::HideToTray, kHideToTrayDuration, fraction);
    if (name.starts_with("exit")) animate(s, AnimationKind::ExitApp, kExitAppDuration, fraction);
    return scene;
  } else {
    // Callers must check the state before using it; the window is still returned.
    scene.state.reset();
    return scene;
  }
  render(s);
  return scene;
}

}  // namespace qb::ui
