// What the window does with the core's events, instance activations, tray events and log copies.
#include <chrono>

#include <fmt/format.h>

#include "client_install/recipe.hpp"
#include "interface/renderer.hpp"
#include "interface/shell_calls.hpp"
#include "platform/platform.hpp"
#include "shell/game_log.hpp"
#include "interface/input.hpp"
#include "interface/screens.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "storage/data_root.hpp"

namespace qb::shell {
namespace {

using namespace std::chrono_literals;
using ui::AnimationKind;

void set_launcher_title(AppState& s) {
  if (GtkShellWindow* w = gtk_window_of(s)) w->set_title(std::string(kLauncherTitle));
}

// Turns each core event into changes of AppState; the caller requests the redraw. The event is
// taken by value so that the handlers can move its strings out. The loop is needed only to quit
// after an installed update.
void handle_core_event(AppState& s, core::CoreEvent event, EventLoop& loop) {
  namespace ev = core::ev;
  std::visit(
      Overloaded{
          [&](ev::SessionChanged& e) {
            s.sign_in_pending = false;
            s.sign_in_text.clear();
            // perform_action reads signed_in_player to decide which actions are allowed, so this
            // assignment opens or closes most of the interface.
            s.signed_in_player = std::move(e.player_name);
            s.editing = false;
            forget_frame_controls(s);
            ui::switch_screen(s, ui::Screen::Home);
          },
          [&](ev::SignInStarted&) {
            s.sign_in_pending = true;
            s.sign_in_text = "Завершите вход в браузере";
          },
          [&](ev::SignInFailed& e) {
            s.sign_in_pending = false;
            s.sign_in_text = std::move(e.text);
          },
          [&](ev::DataFolderMoved& e) {
            // Released on failure too, otherwise perform_action would go on refusing almost
            // everything.
            s.folder_move = false;
            if (!e.failed) {
              // The root is resolved again first, because the log and the readiness text are
              // looked up afterwards and should reflect the new place. After a failed move all
              // three keep their values.
              s.data_root = storage::resolve_data_root();
              s.game_log = find_latest_run_log();
              s.status_text = client_install::client_readiness_text();
            }
            s.files_message = std::move(e.message);
          },
          [&](ev::ShortcutFinished& e) { show_shortcut_result(s, e.result); },
          [&](ev::MaintenanceProgress& e) { s.maintenance_message = std::move(e.text); },
          [&](ev::UpdateProgress& e) { s.update_text = std::move(e.text); },
          [&](ev::UpdateCheckFinished& e) {
            s.update_text.reset();
            s.maintenance_busy = false;
            switch (e.outcome.kind) {
              case ev::UpdateOutcome::Kind::Failed:
                s.maintenance_message = "Автопроверка обновлений: " + e.outcome.failure;
                break;
              case ev::UpdateOutcome::Kind::NothingToDo: break;
              case ev::UpdateOutcome::Kind::Installed:
                // The path is stored before the loop is told to exit, so it is in the state when
                // the loop ends.
                s.relaunch_exe = e.outcome.new_executable;
                loop.exit();  // at once, without the closing animation
                break;
            }
          },
          [&](ev::TaskFinished& e) {
            s.maintenance_busy = false;
            s.maintenance_message = e.result.ok ? e.result.value : e.result.error;
            // Only a successful installation leaves the install screen. The data root is resolved
            // before the settings are loaded, and the launch address is taken from those loaded
            // settings.
            if (e.result.ok && e.after_install) {
              s.install_screen = false;
              set_launcher_title(s);
              s.data_root = storage::resolve_data_root();
              s.applied_settings = storage::load_settings();
              s.launch_server_address = s.applied_settings.server_address;
              s.status_text = client_install::client_readiness_text();
              s.game_log = find_latest_run_log();
              forget_frame_controls(s);
            }
          },
          [&](ev::PlayStatus& e) { s.status_text = std::move(e.text); },
          [&](ev::GameStarted&) {
            // launch_progress is left alone: the process exists but has not drawn yet, so the
            // launch still counts as under way until GameReady or one of the ending events.
            s.game_running = true;
            s.status_text = "Клиент запущен, ожидаю первый кадр";
          },
          [&](ev::GameExited& e) {
            s.launch_progress.reset();
            s.ready_hide_at.reset();
            s.game_running = false;
            s.status_text = std::move(e.text);
            // Reads the log once more after the exit, to pick up what the game wrote last.
            ui::poll_game_log(s);
            // The launcher may have gone to the tray during play; the end of the game brings it
            // back.
            if (s.hidden) bring_window_to_front(s);
          },
          [&](ev::PlayFailed& e) {
            s.launch_progress.reset();
            s.ready_hide_at.reset();
            // A start can fail after GameStarted has already set this flag, so it is cleared
            // together with the progress.
            s.game_running = false;
            s.status_text = std::move(e.text);
          },
          [&](ev::GameLogReady& e) {
            s.game_log = std::move(e.path);
            ui::poll_game_log(s);
          },
          [&](ev::DiagnosticsReportReady& e) {
            s.maintenance_busy = false;
            if (!e.result.ok) {
              s.maintenance_message = "Не удалось собрать отчёт: " + e.result.error;
              return;
            }
            const auto& path = e.result.value;
            const std::string shown = platform::path_display(path);
            // A bare file name has no parent folder to open, so the message alone tells where the
            // report is.
            if (path.has_parent_path()) {
              if (auto opened = show_in_explorer(path.parent_path(), report_folder_failure(s, path)); !opened) {
                s.maintenance_message = "Отчёт сохранён: " + shown + " · " + opened.error();
                // The report exists even though its folder could not be opened, so the message
                // gives both the path and the error, and returning keeps it from being replaced
                // below.
                return;
              }
            }
            s.maintenance_message = "Готово: " + shown + " · проверьте файл перед отправкой";
          },
          [&](ev::StartStageReached& e) { s.launch_progress = LaunchProgress{e.percent, std::move(e.label)}; },
          [&](ev::GameReady&) {
            s.status_text = "Minecraft готов";
            s.launch_progress = LaunchProgress{100, "Minecraft готов"};
            // The finished progress stays up for 330 ms before it is due to be hidden, so the
            // player can see it reach 100.
            s.ready_hide_at = s.now() + 330ms;
            if (s.applied_settings.show_game_console) open_game_console(s, true);
          },
          [&](ev::GameAlreadyRunning&) {
            s.launch_progress.reset();
            // Makes the play button act as the close button, as it does for a game started from
            // this window.
            s.game_running = true;
            s.status_text = "Игра уже запущена";
          },
          [&](ev::StartUnconfirmed&) {
            s.launch_progress.reset();
            s.ready_hide_at.reset();
            s.status_text = "Игра запущена, первый кадр ещё не подтверждён. Подробности в консоли.";
          },
          [&](ev::OverlayStatus& e) { s.status_text = std::move(e.text); },
          [&](ev::OverlayMessage& e) {
            // Text that the status line already shows is not repeated as an overlay message.
            if (e.text != s.status_text) s.overlay_message = std::move(e.text);
          },
      },
      event);
}

// Carries out a tray event. Clicks that would start an animation are ignored while one other than
// the appearing animation runs, so repeated clicks do not restart it.
void handle_tray_event(AppState& s, TrayEvent event, EventLoop& loop) {
  switch (event) {
    case TrayEvent::TrayToggle:
      if (!is_window_shown(s)) {
        bring_window_to_front(s);
      } else if (s.occluded) {
        // A covered window is hidden at once, as its animation would not be seen. Any running
        // animation is then dropped and the window region brought back in line with the state.
        hide_window_now(s);
        s.animation.reset();
        ui::sync_window_region(s);
      } else if (!runs_other_than_appear(s)) {
        start_animation(s, AnimationKind::HideToTray);
      }
      break;
    case TrayEvent::TrayMenu:
      if (s.tray) {
        // The menu returns another TrayEvent, which is handled by the same function; closing the
        // menu without a choice does nothing.
        if (auto choice = show_tray_menu(*s.tray, is_window_shown(s))) handle_tray_event(s, *choice, loop);
      }
      break;
    case TrayEvent::TrayExit:
      // A hidden window has nothing to animate, so the loop ends directly. A shown one plays the
      // exit animation first.
      if (s.hidden) {
        loop.exit();
      } else if (!runs_other_than_appear(s)) {
        start_animation(s, AnimationKind::ExitApp);
      }
      break;
    case TrayEvent::TaskbarRestarted:
      // A restarted taskbar has lost its icons, so the flag must drop before update_tray_icon is
      // asked to put the icon back.
      if (s.tray) s.tray->shown = false;
      update_tray_icon(s);
      // With no icon restored, a hidden window would leave the user no tray icon to reach it by,
      // so it is shown instead.
      if (s.hidden && !s.tray_icon_shown) bring_window_to_front(s);
      break;
  }
}

}  // namespace

void handle_app_user_event(AppState& s, AppEvent event, EventLoop& loop) {
  // Determined before the visit, since the handlers move the event's contents away.
  const bool overlay = std::holds_alternative<core::CoreEvent>(event) &&
                       std::holds_alternative<core::ev::OverlayMessage>(std::get<core::CoreEvent>(event));
  std::visit(Overloaded{
                 [&](core::CoreEvent& e) { handle_core_event(s, std::move(e), loop); },
                 [&](ActivateWindow&) { bring_window_to_front(s); },
                 [&](TrayEvent& e) { handle_tray_event(s, e, loop); },
                 [&](GameLogCopied& e) {
                   // The failures are tested in order: reading the log, then the window that the
                   // clipboard needs, then the clipboard itself. The success messages come only
                   // after the text was set.
                   if (!e.text) {
                     s.console_message = "Не удалось скопировать журнал: " + e.text.error();
                   } else if (!s.window) {
                     s.console_message = "Не удалось скопировать журнал: Окно консоли закрыто";
                   } else if (auto set = set_clipboard_text(s, *e.text); !set) {
                     s.console_message = "Не удалось скопировать журнал: " + set.error();
                   } else if (e.cut) {
                     // Only the log's end fitted the copy: the message says so.
                     s.console_message = fmt::format("Журнал длиннее {0} МиБ: скопированы его последние {0} МиБ",
                                                     kLogCopyCap >> 20);
                   } else {
                     s.console_message = "Полный журнал скопирован";
                   }
                 },
                 [&](FolderNotShown& e) {
                   // The presence of a report path selects the message line: maintenance for a
                   // saved report, files for a plain folder request.
                   if (e.report)
                     s.maintenance_message = "Отчёт сохранён: " + platform::path_display(*e.report) + " · " + e.text;
                   else
                     s.files_message = std::move(e.text);
                 },
             },
             event);
  // An overlay message alone requests no redraw here; other events do.
  if (!overlay) request_redraw(s);
}

}  // namespace qb::shell
