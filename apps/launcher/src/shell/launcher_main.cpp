#include "shell/launcher_main.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <limits>

#include "client_install/recipe.hpp"
#include "graphics/embedded_images.hpp"
#include "platform/platform.hpp"
#include "shell/command_line.hpp"
#include "shell/event_loop.hpp"
#include "shell/game_log.hpp"
#include "shell/instance_lock.hpp"
#include "interface/input.hpp"
#include "interface/screens.hpp"
#include "shell/shell.hpp"
#include "storage/data_root.hpp"
#include "storage/event_log.hpp"
#include "storage/settings.hpp"

namespace qb::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStepUnavailable = "этот режим недоступен в этой сборке лаунчера";

// An error of the entry reaches the player: the event log always, a message box when the role would
// have shown a window and the display can show one.
int report_entry_error(const std::string& text, bool window_role, bool display_ready) {
  std::fprintf(stderr, "%s\n", text.c_str());
  storage::append_launcher_event(storage::resolve_data_root(), "launcher_start_failed: " + text);
  if (window_role && display_ready) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            "Не удалось запустить Quillbrook Launcher");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Quillbrook Launcher");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }
  return 1;
}

int step_result(const Result<void>& r) {
  if (r) return 0;
  return report_entry_error(r.error(), false, false);
}

struct PhysicalMemory {
  std::optional<std::uint32_t> mib;
  std::uint32_t slider_max = 4096;
};

PhysicalMemory physical_memory() {
  const auto status = platform::memory_status();
  if (!status) return {};
  const std::uint64_t mib = status->total_bytes >> 20;
  const auto saturated = std::uint32_t(std::min<std::uint64_t>(mib, std::numeric_limits<std::uint32_t>::max()));
  return {saturated, std::max<std::uint32_t>(saturated, 1024)};
}

// The window paints a cairo image surface and never uses OpenGL, but GDK probes GLX when it opens
// the display to choose its visuals: that maps Mesa (and its LLVM) into the process and waits for
// the X server's GL answer. GDK reads the switch once, while it initialises; the programs the
// launcher starts later do not inherit it.
bool init_gtk_without_gl() {
  // Still one thread here, so the environment may change; a switch the user set stays as it is.
  const bool set_here = g_getenv("GDK_GL") == nullptr;
  if (set_here) g_setenv("GDK_GL", "disable", TRUE);
  const bool ok = gtk_init_check(nullptr, nullptr);
  if (set_here) g_unsetenv("GDK_GL");
  return ok;
}

}  // namespace

void load_app_state(AppState& s, EventLoop& loop, bool console, const std::optional<std::filesystem::path>& console_log,
                    bool after_update, bool background) {
  auto images = graphics::decode_embedded_images();
  if (!images) storage::panic("decode embedded Quillbrook image");
  const Instant start = s.now();
  s.data_root = storage::resolve_data_root();
  s.applied_settings = storage::read_settings(s.data_root);
  s.status_text = client_install::client_readiness_text();
  if (auto preview = ui::load_skin_face_preview(s.applied_settings)) s.face_preview = std::move(*preview);
  s.background_image = images->background;
  s.logo_image = images->logo;
  init_text(s);
  s.game_log = console ? console_log : find_latest_run_log();
  const PhysicalMemory memory = physical_memory();
  s.physical_memory_mib = memory.mib;
  s.memory_max_mib = memory.slider_max;
  s.settings_form = storage::default_settings();
  s.launch_server_address = s.applied_settings.server_address;
  s.install_screen = !console && services().runs_outside_managed_root && services().runs_outside_managed_root();
  s.game_folder = s.data_root;
  s.window_width = 1200;
  s.window_height = 710;
  s.overlay_next_at = start;
  s.console_polled_at = start;
  s.progress_started_at = start;
  s.update_check_at = after_update ? s.now() + 1800s : s.now();
  s.event_proxy = loop.proxy();
  if (console) {
    s.console_mode = true;
    s.console_background = background;
    ui::switch_screen(s, ui::Screen::Console);
  }
}

int run_window_loop(AppState& s, EventLoop& loop) {
  return loop.run(EventLoop::Handlers{
      [&] { handle_app_event(s, loop_event::Resumed{}, loop); },
      [&](AppEvent event) { handle_app_event(s, std::move(event), loop); },
      [&] {
        auto next = handle_app_event(s, loop_event::AboutToWait{}, loop);
        if (GtkShellWindow* w = gtk_window_of(s)) w->set_ime_enabled(s.editing);
        return next;
      },
      [&] { handle_app_event(s, loop_event::Exiting{}, loop); },
  });
}

int launcher_main(const std::vector<std::string>& args, const EntrySteps& steps) {
  storage::install_panic_hook();
  const auto line = parse_command_line(args);
  if (!line) return report_entry_error(line.error(), false, false);

  switch (line->role) {
    case Role::Uninstall:
      return step_result(steps.start_uninstall ? steps.start_uninstall() : fail(std::string(kStepUnavailable)));
    case Role::FinishUninstall:
      return step_result(steps.finish_uninstall ? steps.finish_uninstall(line->install_folder, line->launcher_pid)
                                                : fail(std::string(kStepUnavailable)));
    case Role::ProtectAccountKey:
      return step_result(steps.protect_account_key ? steps.protect_account_key() : fail(std::string(kStepUnavailable)));
    case Role::GameConsole:
    case Role::Launcher:
      break;
  }
  const bool console = line->role == Role::GameConsole;

  if (!init_gtk_without_gl()) return report_entry_error("не удалось подключиться к экрану (DISPLAY)", true, false);
  EventLoop loop;

  std::unique_ptr<InstanceLock> lock;
  if (!console) {
    auto proxy = loop.proxy();
    InstanceLockConfig config;
    config.folder = instance_lock_folder();
    auto result = acquire_instance_lock([proxy] { proxy->post(AppEvent(ActivateWindow{})); }, config);
    if (std::holds_alternative<OtherInstanceActivated>(result)) return 0;
    if (auto* error = std::get_if<std::string>(&result)) return report_entry_error(*error, true, true);
    lock = std::move(std::get<std::unique_ptr<InstanceLock>>(result));
    // Only the launcher that holds the lock migrates and registers the installed data.
    if (steps.refresh_installed_data_root) steps.refresh_installed_data_root();
  }

  auto state = std::make_unique<AppState>();
  AppState& s = *state;
  load_app_state(s, loop, console, line->game_log, line->after_update, line->background);
  const int code = run_window_loop(s, loop);

  const auto relaunch = s.relaunch_exe;
  // Dropping the state drops the core's command sender: the core loop ends.
  state.reset();
  lock.reset();
  if (code != 0) return report_entry_error("цикл окна завершился с кодом " + std::to_string(code), false, false);
  if (relaunch) {
    platform::ProcessSpec spec;
    spec.program = *relaunch;
    spec.arguments = {"--after-update"};
    auto child = platform::spawn_process(spec);
    if (!child) return report_entry_error(child.error(), false, false);
    child->detach();
  }
  return 0;
}

}  // namespace qb::shell
