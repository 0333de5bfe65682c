// Window animations, bringing windows forward, the chrome press, the game console process and the
// tray icon's agreement with the settings.
#include <glib-unix.h>

#include <mutex>
#include <vector>

#include "interface/shell_calls.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "util/error.hpp"

namespace qb::shell {
namespace {

using ui::AnimationKind;

std::vector<std::unique_ptr<WatchedChild>>& kept_children() {
  // Each child sits behind a unique_ptr because its exit watch is registered with its address,
  // which must not change as the vector grows.
  static std::vector<std::unique_ptr<WatchedChild>> children;
  return children;
}

}  // namespace

// An appear animation may be replaced by another one; a minimise, hide or exit that is under way
// is left to finish by the callers that ask this.
bool runs_other_than_appear(const AppState& s) { return s.animation && s.animation->kind != AnimationKind::Appear; }

ShellServices& services() {
  static ShellServices s;
  return s;
}

// Null both when there is no window and when the window is of another kind, so callers test the
// result.
GtkShellWindow* gtk_window_of(const AppState& state) { return dynamic_cast<GtkShellWindow*>(state.window.get()); }

void forget_frame_controls(AppState& s) {
  s.hit_regions.clear();
  s.pressed_control = ui::ControlId::none();
}

// Replaces a running animation without asking; callers that must not cut one short check
// runs_other_than_appear first.
void start_animation(AppState& s, AnimationKind kind) {
  const auto duration = kind == AnimationKind::Appear     ? ui::kAppearDuration
                        : kind == AnimationKind::Minimize ? ui::kMinimizeDuration
                        : kind == AnimationKind::HideToTray ? ui::kHideToTrayDuration
                                                            : ui::kExitAppDuration;
  s.transition.reset();
  // Clearing the tick makes the next about_to_wait draw at once instead of sitting out the rest of
  // a slower 33 ms interval.
  s.redraw_tick_at.reset();
  s.animation = ui::WindowAnimation{s.now(), duration, kind};
  if (s.window) s.window->request_redraw();
}

void start_appear_animation(AppState& s) { start_animation(s, AnimationKind::Appear); }

void hide_window_now(AppState& s) {
  if (GtkShellWindow* w = gtk_window_of(s)) w->set_visible(false);
  s.hidden = true;
}

void start_minimize_animation(AppState& s) {
  if (runs_other_than_appear(s)) return;
  start_animation(s, AnimationKind::Minimize);
}

void start_close_animation(AppState& s) {
  if (s.folder_move) return;  // the launcher does not close while the data folder moves
  if (runs_other_than_appear(s)) return;
  // Without a shown icon there would be no way back from the tray, so closing then exits even when
  // close_to_tray is set. The console window exits in either case.
  const bool to_tray = s.applied_settings.close_to_tray && s.tray_icon_shown && !s.console_mode;
  start_animation(s, to_tray ? AnimationKind::HideToTray : AnimationKind::ExitApp);
}

// A window on its way out, minimising or hiding, already counts as not shown, so bringing it
// forward replays the appear animation. A covered window still counts as shown.
bool is_window_shown(const AppState& s) {
  if (s.hidden || s.minimised) return false;
  if (s.animation && (s.animation->kind == AnimationKind::Minimize || s.animation->kind == AnimationKind::HideToTray))
    return false;
  const GtkShellWindow* w = gtk_window_of(s);
  if (!s.window) return false;
  if (w && !w->is_visible()) return false;
  return !s.window->is_minimized();
}

void bring_window_to_front(AppState& s) {
  // Has to be read before the flags below are cleared, or the window would nearly always look
  // shown.
  const bool was_shown = is_window_shown(s);
  if (!s.window) return;
  s.hidden = false;
  s.minimised = false;
  s.occluded = false;
  // Cancels a pending release, so the surfaces are not freed just as the window returns.
  s.surfaces_release_at.reset();
  if (GtkShellWindow* w = gtk_window_of(s)) {
    w->set_visible(true);
    w->unminimize();
    // The window manager's activation with a fresh server time stands in for the synthesized key
    // press that lets a background process take the foreground.
    if (!w->has_focus()) w->present_to_front();
  }
  // The appear animation also replaces a running minimise or hide, which would otherwise take the
  // window away again at its end. An exit animation leaves the window counted as shown and goes
  // on.
  if (was_shown)
    s.dirty = true;
  else
    start_appear_animation(s);
  s.window->request_redraw();
}

}  // namespace qb::shell

namespace qb::ui {

void handle_chrome_press(shell::AppState& s) {
  using namespace shell;
  if (!s.pointer_inside) return;
  GtkShellWindow* w = gtk_window_of(s);
  const double scale = s.scale_factor();
  const double x = s.pointer_x / scale;
  const double y = s.pointer_y / scale;
  if (s.console_mode) {
    const double width = s.window_width / scale;
    const double height = s.window_height / scale;
    // A band 7 logical units wide along each edge; where two bands meet, the press is on a corner.
    const bool left = x < 7, right = x > width - 7, top = y < 7, bottom = y > height - 7;
    if ((left || right || top || bottom) && !s.maximised) {
      // GdkWindowEdge: NW 0, N 1, NE 2, W 3, E 4, SW 5, S 6, SE 7.
      const int edge = top ? (left ? 0 : right ? 2 : 1) : bottom ? (left ? 5 : right ? 7 : 6) : (left ? 3 : 4);
      if (w) w->begin_edge_resize(edge);
      return;
    }
  }
  // The top 74 logical units act as the title bar. The test uses scaled coordinates, while the
  // drag gets the pointer position unscaled.
  if (y < 74 && w) w->begin_header_drag(s.pointer_x, s.pointer_y);
}

}  // namespace qb::ui

namespace qb::shell {

// Takes the first visible window of the process. False means there is none, for example when the
// process has not opened its window yet.
bool focus_process_window(std::uint32_t pid) {
  for (const auto& window : platform::top_level_windows()) {
    if (window.process_id != pid || !window.visible) continue;
    if (platform::is_window_minimized(window.handle)) platform::restore_window(window.handle);
    platform::set_foreground_window(window.handle);
    return true;
  }
  return false;
}

WatchedChild::WatchedChild(platform::ChildProcess child) : process(std::move(child)) {
  const auto handle = process.process_handle();
  // A negative handle leaves the child without a watch; its end is then noticed when something
  // else wakes the loop and about_to_wait reaps.
  if (handle >= 0) {
    // Readable once the process has ended; waking the loop is all the watch does.
    exit_watch = g_unix_fd_add(int(handle), G_IO_IN, [](gint, GIOCondition, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                               this);
  }
}

WatchedChild::~WatchedChild() {
  if (exit_watch) g_source_remove(exit_watch);
  // Children the launcher started keep running when the launcher lets go of them.
  if (!process.exited()) process.detach();
}

// True once the child has ended. A failed wait counts as ended too, so such a child is not kept
// and asked about forever.
bool WatchedChild::reap() {
  if (process.exited()) return true;
  auto status = process.try_wait();
  const bool gone = !status || status->has_value();
  // The handle of an ended process stays readable and the callback keeps its source, so a watch
  // left in place would wake the loop without pause. The zero keeps the destructor from removing
  // the source twice.
  if (gone && exit_watch) {
    g_source_remove(exit_watch);
    exit_watch = 0;
  }
  return gone;
}

void keep_child(platform::ChildProcess child) { kept_children().push_back(std::make_unique<WatchedChild>(std::move(child))); }

void reap_children() {
  // Erasing destroys the watcher of a child that has ended; those still running stay for a later
  // pass.
  std::erase_if(kept_children(), [](const std::unique_ptr<WatchedChild>& c) { return c->reap(); });
}

void open_game_console(AppState& s, bool background) {
  if (!s.game_log) {
    if (!background) s.status_text = "Журнал появится после запуска игры.";
    return;
  }
  // An open console is reused only for the same log. After a new log has been set, a second
  // console opens beside the first.
  if (s.console_process && s.console_process->log == *s.game_log && !s.console_process->child->reap()) {
    // Still running: bring it forward (the window manager finds it by its process id).
    if (!background) focus_process_window(s.console_process->child->process.id());
    return;
  }
  const auto exe = services().launcher_program ? services().launcher_program() : platform::executable_path();
  if (!exe) {
    s.status_text = "Не удалось открыть консоль: " + std::string("путь к программе лаунчера неизвестен");
    return;
  }
  platform::ProcessSpec spec;
  spec.program = *exe;
  spec.arguments = {"--game-console", platform::path_display(*s.game_log)};
  if (background) spec.arguments.push_back("--background");
  auto child = platform::spawn_process(spec);
  // The state has not been touched up to here, so a failed start leaves the previous console
  // recorded.
  if (!child) {
    s.status_text = "Не удалось открыть консоль: " + child.error();
    return;
  }
  // The previous console keeps running; it is reaped when it ends.
  if (s.console_process && !s.console_process->child->reap()) keep_child(std::move(s.console_process->child->process));
  auto console = std::make_shared<ConsoleProcess>();
  console->log = *s.game_log;
  console->child = std::make_unique<WatchedChild>(std::move(*child));
  s.console_process = std::move(console);
}

// Can be called again at will: set_tray_icon_shown does nothing when the wanted state already
// holds. After a refusal s.tray stays, so the next call tries the icon again.
void update_tray_icon(AppState& s) {
  if (s.console_mode) return;
  if (s.applied_settings.show_tray_icon) {
    if (!s.tray) {
      if (auto tray = create_tray_window(s.event_proxy)) {
        s.tray = std::move(tray);
        s.tray_icon_shown = set_tray_icon_shown(*s.tray, true);
      }
    } else {
      s.tray_icon_shown = set_tray_icon_shown(*s.tray, true);
    }
    if (!s.tray_icon_shown) s.status_text = "Windows не приняла значок лаунчера в трей";
    return;
  }
  // Only the icon is dropped; the record keeps its picture, so switching the setting back on needs
  // no new decoding. With tray_icon_shown false, closing the window exits.
  if (s.tray) {
    if (s.tray->shown) set_tray_icon_shown(*s.tray, false);
    s.tray_icon_shown = false;
  }
}

}  // namespace qb::shell
