// The shell's side of the interface's controls: what each action does, the click that fires one,
// and the settings commit several of them share.
#include <chrono>

#include "interface/shell_calls.hpp"
#include "interface/text_field.hpp"
#include "interface/input.hpp"
#include "interface/screens.hpp"
#include "shell/shell.hpp"

namespace qb::shell {
namespace {

using ui::InterfaceAction;
using namespace std::chrono_literals;

constexpr std::string_view kServiceUnavailable = "Служба запуска недоступна";

bool launch_under_way(const AppState& s) { return s.launch_progress.has_value(); }

// False means either that there is no core sender or that the sender refused the command. Callers
// treat both as the service being unavailable.
bool send(AppState& s, core::UiCommand command) { return s.core_sender && s.core_sender->send(std::move(command)); }

// Shows the action's work in the next frame.
void redraw(AppState& s) { request_redraw(s); }

// One button serves both directions, and game_running decides which command goes out. A start
// changes the progress fields only after the command was accepted, so a refused one leaves no
// progress behind.
void play_or_close_game(AppState& s) {
  // Only an edit still waiting to be saved: the form holds the saved settings only once a settings
  // screen has been opened, so committing it unasked would replace them with the defaults.
  if (s.settings_save_at) ui::commit_settings(s);
  if (!s.core_sender) return;
  // Read once, before sending, so that the status text matches the command that was actually sent.
  const bool closing = s.game_running;
  const bool sent = closing ? send(s, core::cmd::CloseGame{}) : send(s, core::cmd::PlayGame{s.launch_server_address});
  if (!sent) {
    s.status_text = std::string(kServiceUnavailable);
  } else if (closing) {
    s.status_text = "Запрашиваю закрытие игры…";
  } else {
    s.progress_shown = 0.0f;
    s.progress_started_at = s.now();
    // Shows a first stage at once, until StartStageReached replaces it with the core's own percent
    // and label. While launch_progress holds a value, perform_action ignores further presses of
    // this button and launch_under_way is true.
    s.launch_progress = LaunchProgress{4, "Подготовка Minecraft"};
    s.status_text = "Подготовка Minecraft";
  }
}

// Puts the defaults into the form but carries over the player's skin and its model. The result
// goes through the ordinary commit, so it is validated and saved like an edit.
void reset_settings(AppState& s) {
  storage::LauncherSettings next = storage::default_settings();
  next.custom_skin = s.settings_form.custom_skin;
  next.slim_skin = s.settings_form.slim_skin;
  // The default may exceed what this machine allows: with a default of 4096 and a maximum of 3072,
  // the form gets 3072.
  next.memory_mib = std::min<std::uint32_t>(next.memory_mib, s.memory_max_mib);
  s.settings_form = std::move(next);
  ui::commit_settings(s);
  update_tray_icon(s);
  // commit_settings reports a bad address or a failed save through settings_error, so success is
  // announced only when that is empty.
  if (s.settings_error.empty()) s.maintenance_message = "Настройки сброшены.";
}

void select_release_channel(AppState& s, std::uint8_t argument) {
  // Checked before the cast, because the argument is a raw byte and only 0 to 2 are accepted as
  // channels.
  if (argument > 2) return;
  const auto channel = storage::ReleaseChannel(argument);
  if (s.game_running || launch_under_way(s) || channel == s.applied_settings.release_channel) return;
  s.settings_form.release_channel = channel;
  ui::commit_settings(s);
  // applied_settings changes only after a successful save, so a failed one starts no check.
  // Setting the time to now makes the check due at once, though check_update_timer still holds it
  // back while update_check_waits is false.
  if (s.applied_settings.release_channel == channel) {
    s.update_check_at = s.now();
    check_update_timer(s);
  }
}

// Only records the choice; the Install action later sends data_root to the core. A cancelled
// dialog matches neither branch and leaves the previous folder in place.
void choose_install_folder(AppState& s) {
  if (!s.window) return;
  auto choice = pick_folder(s);
  if (auto* folder = std::get_if<std::filesystem::path>(&choice)) {
    s.data_root = *folder;
    s.game_folder = *folder;
  } else if (auto* error = std::get_if<std::string>(&choice)) {
    s.maintenance_message = *error;
  }
}

}  // namespace

void reload_skin_preview(AppState& s) {
  auto preview = ui::load_skin_face_preview(s.settings_form);
  // A failed load clears the preview, so the face of a previously chosen skin does not stay on
  // screen.
  s.face_preview = preview ? std::move(*preview) : nullptr;
}

// Common path of the install, update, verify and report actions: refuse while the game runs or
// starts, save a waiting edit, then send. The refusal comes first, so it neither saves nor sends
// anything.
void send_maintenance_command(AppState& s, core::UiCommand command) {
  if (s.game_running || launch_under_way(s)) {
    s.maintenance_message = "Закройте Minecraft перед проверкой файлов.";
    return;
  }
  if (s.settings_save_at) ui::commit_settings(s);
  if (send(s, std::move(command))) {
    // Stays set until the core's finishing event clears it in handle_core_event. Until then
    // perform_action drops a range of actions and the automatic update check holds off.
    s.maintenance_busy = true;
    s.maintenance_message = "Проверяю подписанный выпуск Quillbrook…";
  } else {
    s.maintenance_busy = false;
    s.maintenance_message = std::string(kServiceUnavailable);
  }
}

void move_game_folder(AppState& s) {
  if (s.game_running || launch_under_way(s)) {
    s.files_message = "Закройте Minecraft перед переносом папки.";
    return;
  }
  if (!s.window) return;
  auto choice = pick_folder(s);
  if (auto* error = std::get_if<std::string>(&choice)) {
    s.files_message = *error;
    return;
  }
  auto* folder = std::get_if<std::filesystem::path>(&choice);
  if (!folder) return;  // cancelled
  // Comes after the dialog, so cancelling it saves nothing, and before the command, so the save is
  // done by the time the core is asked to move the folder.
  if (s.settings_save_at) ui::commit_settings(s);
  if (send(s, core::cmd::MoveDataFolder{*folder})) {
    // Blocks all actions except ShowScreen and MinimizeWindow until DataFolderMoved arrives,
    // whether the move succeeded or failed.
    s.folder_move = true;
    s.files_message = "Переношу клиент и настройки…";
  } else {
    s.files_message = std::string(kServiceUnavailable);
  }
}

void show_shortcut_result(AppState& s, const core::ShortcutResult& result) {
  s.shortcut_message = result.ok ? std::string("Ярлык создан на рабочем столе.") : result.error;
}

// True when a check is scheduled and nothing the user or the core is doing would be disturbed by
// it. It also guarantees that update_check_at and core_sender are set, which check_update_timer
// relies on when it dereferences them.
bool update_check_waits(const AppState& s) {
  return s.update_check_at && s.core_sender && !s.console_mode && !s.install_screen && !s.game_running &&
         !launch_under_way(s) && !s.maintenance_busy && !s.folder_move && !s.sign_in_pending && !s.editing &&
         !s.hidden && !s.minimised;
}

void check_update_timer(AppState& s) {
  if (!update_check_waits(s)) return;
  const Instant now = s.now();
  if (now < *s.update_check_at) return;
  // The next time is set before sending, so a refused command is tried again after 1800 seconds,
  // half an hour, and not on the very next call.
  s.update_check_at = now + 1800s;
  if (!s.core_sender->send(core::cmd::AutoUpdateLauncher{})) return;
  s.maintenance_busy = true;
  s.update_text = "Проверяю обновления…";
  forget_frame_controls(s);
  redraw(s);
}

}  // namespace qb::shell

namespace qb::ui {

using shell::AppState;

// Entry point for a control's action. The checks at the top drop actions that the present state
// forbids, before the text field, the focus or anything else changes. Whatever passes them ends in
// a redraw.
void perform_action(AppState& s, InterfaceAction action, std::uint8_t argument) {
  const auto n = std::uint8_t(action);
  // The range goes by the numeric order of InterfaceAction, so adding or moving an enumerator
  // changes which actions are blocked during maintenance.
  if (s.maintenance_busy && n >= 2 && n <= 28) return;
  if (s.folder_move && action != InterfaceAction::ShowScreen && action != InterfaceAction::MinimizeWindow) return;
  // The game console window holds no session and needs none: its copy and close buttons always work.
  if (!s.signed_in_player && !s.console_mode) {
    switch (action) {
      case InterfaceAction::SignIn: case InterfaceAction::CancelSignIn: case InterfaceAction::ChooseInstallFolder:
      case InterfaceAction::Install: case InterfaceAction::CheckLauncherUpdate: case InterfaceAction::MinimizeWindow:
      case InterfaceAction::CloseWindow:
        break;
      default:
        return;
    }
  }
  if (action == InterfaceAction::PlayOrCloseGame && s.launch_progress) return;  // no redraw either
  // The text field is committed before the switch, so the cases below, several of which save the
  // settings or change the screen, do not run in the middle of an edit.
  commit_text_field(s);
  s.focused_control = ControlId{action, argument};
  // The member pointer selects the flag to flip, so the tray and console switches share one path.
  // The tray icon is updated after the commit, when applied_settings already reflects the outcome.
  auto toggle_then_commit = [&](bool storage::LauncherSettings::*flag) {
    s.settings_form.*flag = !(s.settings_form.*flag);
    commit_settings(s);
    shell::update_tray_icon(s);
  };
  switch (action) {
    case InterfaceAction::ShowScreen:
      if (argument <= 4) switch_screen(s, Screen(argument));
      break;
    case InterfaceAction::ShowSettingsSection:
      // Choosing the section already shown keeps the scroll position; a different one starts from
      // the top.
      if (argument <= 3 && SettingsSection(argument) != s.settings_section) {
        s.settings_section = SettingsSection(argument);
        s.scroll_offset = 0;
      }
      break;
    case InterfaceAction::OpenProfile: switch_screen(s, Screen::Profile); break;
    case InterfaceAction::EditServerAddress:
      switch_screen(s, Screen::Settings);
      s.settings_section = SettingsSection::Connection;
      s.scroll_offset = 0;
      // Focus comes last, once the screen and section with the field are selected. The whole
      // address is selected here, so typing replaces it, whereas FocusServerAddress passes false.
      focus_text_field(s, true);
      break;
    case InterfaceAction::SignIn:
      if (s.core_sender) {
        // Pending only if the command was accepted. SessionChanged or SignInFailed later clears
        // the flag; CancelSignIn only sends its command and leaves the flag alone.
        s.sign_in_pending = s.core_sender->send(core::cmd::StartBrowserSignIn{false});
        s.sign_in_text.clear();
      }
      break;
    case InterfaceAction::CancelSignIn:
      if (s.core_sender) s.core_sender->send(core::cmd::CancelBrowserSignIn{});
      break;
    case InterfaceAction::SignOut:
      if (s.core_sender) s.core_sender->send(core::cmd::ForgetSession{});
      break;
    case InterfaceAction::PlayOrCloseGame: shell::play_or_close_game(s); break;
    case InterfaceAction::OpenGameConsole: shell::open_game_console(s, false); break;
    case InterfaceAction::CopyGameLog: shell::copy_game_log(s); break;
    case InterfaceAction::FocusServerAddress: focus_text_field(s, false); break;
    case InterfaceAction::SetSkinModel:
      s.settings_form.slim_skin = argument == 1;
      commit_settings(s);
      shell::reload_skin_preview(s);
      break;
    case InterfaceAction::ResetSettings: shell::reset_settings(s); break;
    case InterfaceAction::UseDefaultSkin:
      s.settings_form.custom_skin.reset();
      commit_settings(s);
      shell::reload_skin_preview(s);
      break;
    case InterfaceAction::ToggleTrayIcon: toggle_then_commit(&storage::LauncherSettings::show_tray_icon); break;
    case InterfaceAction::ToggleHideToTrayAfterLaunch: toggle_then_commit(&storage::LauncherSettings::hide_to_tray); break;
    case InterfaceAction::ToggleHideToTrayOnClose: toggle_then_commit(&storage::LauncherSettings::close_to_tray); break;
    case InterfaceAction::ToggleConsoleOnLaunch: toggle_then_commit(&storage::LauncherSettings::show_game_console); break;
    case InterfaceAction::SelectReleaseChannel: shell::select_release_channel(s, argument); break;
    case InterfaceAction::OpenGameFolder:
      if (auto shown = shell::show_in_explorer(s.data_root, shell::report_folder_failure(s, std::nullopt)); !shown)
        s.files_message = shown.error();
      break;
    case InterfaceAction::MoveGameFolder: shell::move_game_folder(s); break;
    case InterfaceAction::CreateDesktopShortcut:
      s.shortcut_message = shell::send(s, core::cmd::MakeDesktopShortcut{}) ? "Создаю ярлык…" : "Служба лаунчера недоступна.";
      break;
    case InterfaceAction::ChooseInstallFolder: shell::choose_install_folder(s); break;
    case InterfaceAction::Install: shell::send_maintenance_command(s, core::cmd::InstallIntoFolder{s.data_root}); break;
    case InterfaceAction::CheckLauncherUpdate: shell::send_maintenance_command(s, core::cmd::UpdateLauncher{}); break;
    case InterfaceAction::VerifyGameFiles: shell::send_maintenance_command(s, core::cmd::VerifyClient{}); break;
    case InterfaceAction::CollectDiagnosticsReport:
      shell::send_maintenance_command(s, core::cmd::WriteDiagnosticsReport{});
      // send_maintenance_command has just written its general text. The busy flag tells that the
      // command went out, so the message about an unavailable service is not overwritten.
      if (s.maintenance_busy) s.maintenance_message = "Собираю локальный отчёт. Передача данных отключена.";
      break;
    case InterfaceAction::MemoryLimitSlider: case InterfaceAction::Scrollbar: break;
    case InterfaceAction::MinimizeWindow: shell::start_minimize_animation(s); break;
    case InterfaceAction::CloseWindow: shell::start_close_animation(s); break;
    case InterfaceAction::None: break;
  }
  shell::request_redraw(s);
}

// Runs an action only if the release lands on the control that was pressed, with the same action
// and argument. Pressing one release channel and letting go over another therefore does nothing.
void complete_click(AppState& s) {
  const ControlId pressed = s.pressed_control;
  s.pressed_control = ControlId::none();
  if (pressed.is(InterfaceAction::MemoryLimitSlider)) {
    // The slider's waiting value is saved on release without a hit test, since a drag may end away
    // from the control.
    if (s.settings_save_at) commit_settings(s);
  } else if (!pressed.is_none() && !pressed.is(InterfaceAction::FocusServerAddress) && !pressed.is(InterfaceAction::Scrollbar)) {
    if (hit_test(s).same(pressed)) perform_action(s, pressed.action, pressed.argument);
  }
  shell::request_redraw(s);
}

// Saves the form and makes it the applied settings. The form itself is not changed: the work is
// done on a copy, so a mistyped address stays in the field for the user to correct.
void commit_settings(AppState& s) {
  // Cleared first, so that a commit that fails is not repeated by the same waiting save.
  s.settings_save_at.reset();
  storage::LauncherSettings candidate = s.settings_form;
  if (auto address = normalize_server_address(candidate.server_address)) {
    s.settings_error.clear();
    candidate.server_address = std::move(*address);
  } else {
    s.settings_error = "Укажите IP или домен сервера.";
    // A bad address does not hold back the other settings. If the memory limit changed as well,
    // the new limit is saved together with the last applied address, and the error stays shown.
    candidate.server_address = s.applied_settings.server_address;
  }
  if (candidate == s.applied_settings) return;
  if (auto saved = storage::save_settings(candidate); !saved) {
    s.settings_error = "Не удалось сохранить настройки. " + saved.error();
    return;
  }
  // Reached only after the file was saved, so the applied settings and the address used by Play do
  // not run ahead of the disk. The address is copied before candidate is moved from.
  s.launch_server_address = candidate.server_address;
  s.applied_settings = std::move(candidate);
}

}  // namespace qb::ui
