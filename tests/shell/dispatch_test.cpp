// Action dispatch, settings commits, application events and the window's deadlines, on an
// application state without a window; commands are read back from a real command queue.
#include <gtest/gtest.h>

#include <chrono>

#include "core/command_queue.hpp"
#include "interface/shell_calls.hpp"
#include "app_state/app_state.hpp"
#include "shell/event_loop.hpp"
#include "shell/shell.hpp"
#include "storage/settings.hpp"
#include "support/temp_dir.hpp"

namespace qb::shell {
namespace {

using namespace std::chrono_literals;
using ui::InterfaceAction;

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    auto [sender, receiver] = core::make_command_queue();
    s.core_sender = std::move(sender);
    receiver_.emplace(std::move(receiver));
    s.data_root = root_.path();
    s.clock.fixed = t0;
    s.signed_in_player = "Tester";
    s.applied_settings = storage::default_settings();
    s.settings_form = s.applied_settings;
    s.launch_server_address = s.applied_settings.server_address;
  }

  std::vector<std::size_t> sent_kinds() {
    std::vector<std::size_t> kinds;
    while (auto c = receiver_->try_receive()) kinds.push_back(c->index());
    return kinds;
  }

  test::TempDir root_;
  test::EnvGuard env_{"QUILLBROOK_ROOT", root_.path().c_str()};
  const Instant t0 = MonotonicClock::now();
  AppState s;
  std::optional<core::CommandReceiver> receiver_;
};

constexpr std::size_t kPlayGame = 3, kCloseGame = 4, kVerifyClient = 10, kAutoUpdate = 9;

TEST_F(Dispatch, GuardsRefuseWithoutAnyChange) {
  struct Case {
    const char* state;
    InterfaceAction action;
    bool runs;
  } cases[] = {
      {"busy", InterfaceAction::VerifyGameFiles, false},
      {"busy", InterfaceAction::OpenProfile, false},
      {"busy", InterfaceAction::ShowSettingsSection, true},
      {"busy", InterfaceAction::MinimizeWindow, true},
      {"moving", InterfaceAction::CloseWindow, false},
      {"moving", InterfaceAction::ShowSettingsSection, false},
      {"moving", InterfaceAction::MinimizeWindow, true},
      {"signed out", InterfaceAction::ToggleTrayIcon, false},
      {"signed out", InterfaceAction::CheckLauncherUpdate, true},
      {"signed out", InterfaceAction::CloseWindow, true},
      {"signed out", InterfaceAction::CopyGameLog, false},
      // The game console window holds no session: its copy button still works.
      {"console", InterfaceAction::CopyGameLog, true},
      {"console", InterfaceAction::CloseWindow, true},
  };
  for (const auto& c : cases) {
    AppState t;
    t.clock.fixed = t0;
    const bool signed_out = std::string(c.state) == "signed out" || std::string(c.state) == "console";
    t.signed_in_player = signed_out ? std::nullopt : std::optional<std::string>("Tester");
    t.console_mode = std::string(c.state) == "console";
    t.maintenance_busy = std::string(c.state) == "busy";
    t.folder_move = std::string(c.state) == "moving";
    t.dirty = false;
    ui::perform_action(t, c.action, 1);
    EXPECT_EQ(t.dirty, c.runs) << c.state << " " << int(c.action);
    EXPECT_EQ(t.focused_control.action == c.action, c.runs) << c.state << " " << int(c.action);
  }
}

TEST_F(Dispatch, PlayThenCloseAndNoSecondPlayWhileLaunching) {
  ui::perform_action(s, InterfaceAction::PlayOrCloseGame, 0);
  ASSERT_TRUE(s.launch_progress);
  EXPECT_EQ(s.launch_progress->percent, 4);
  EXPECT_EQ(s.status_text, "Подготовка Minecraft");
  s.dirty = false;
  ui::perform_action(s, InterfaceAction::PlayOrCloseGame, 0);  // a launch is under way: nothing, no redraw
  EXPECT_FALSE(s.dirty);
  s.launch_progress.reset();
  s.game_running = true;
  ui::perform_action(s, InterfaceAction::PlayOrCloseGame, 0);
  EXPECT_EQ(s.status_text, "Запрашиваю закрытие игры…");
  EXPECT_EQ(sent_kinds(), (std::vector<std::size_t>{kPlayGame, kCloseGame}));
  // Maintenance is refused while the game runs.
  ui::perform_action(s, InterfaceAction::VerifyGameFiles, 0);
  EXPECT_EQ(s.maintenance_message, "Закройте Minecraft перед проверкой файлов.");
  EXPECT_FALSE(s.maintenance_busy);
  receiver_.reset();  // the core is gone
  s.game_running = false;
  ui::perform_action(s, InterfaceAction::VerifyGameFiles, 0);
  EXPECT_EQ(s.maintenance_message, "Служба запуска недоступна");
  ui::perform_action(s, InterfaceAction::CreateDesktopShortcut, 0);
  EXPECT_EQ(s.shortcut_message, "Служба лаунчера недоступна.");
}

TEST_F(Dispatch, CommitSettings) {
  const auto file = storage::settings_path(root_.path());
  // Equal to the applied settings: nothing is written.
  ui::commit_settings(s);
  EXPECT_FALSE(std::filesystem::exists(file));
  // A blank inside the address: the error, the old address, and the memory limit still saved.
  s.settings_form.server_address = "play example.org";
  s.settings_form.memory_mib = 2048;
  s.settings_save_at = t0 + 330ms;
  ui::commit_settings(s);
  EXPECT_FALSE(s.settings_save_at);
  EXPECT_EQ(s.settings_error, "Укажите IP или домен сервера.");
  EXPECT_EQ(s.applied_settings.memory_mib, 2048u);
  EXPECT_EQ(s.applied_settings.server_address, storage::default_server_address());
  EXPECT_EQ(s.settings_form.server_address, "play example.org");
  EXPECT_NE(test::read_text(file).find("memory_mib=2048\n"), std::string::npos);
  // A valid address is applied and used for launching.
  s.settings_form.server_address = "  play.example.org:25570 ";
  ui::commit_settings(s);
  EXPECT_TRUE(s.settings_error.empty());
  EXPECT_EQ(s.launch_server_address, "play.example.org:25570");
  // A settings file that cannot be written (its folder is a file) leaves the applied settings.
  std::filesystem::remove_all(file.parent_path());
  test::write_text(file.parent_path(), "not a folder");
  s.settings_form.memory_mib = 3072;
  ui::commit_settings(s);
  EXPECT_TRUE(s.settings_error.starts_with("Не удалось сохранить настройки. ")) << s.settings_error;
  EXPECT_EQ(s.applied_settings.memory_mib, 2048u);
}

TEST_F(Dispatch, ResetKeepsTheSkinAndCapsTheMemory) {
  s.settings_form.slim_skin = true;
  s.settings_form.custom_skin = root_ / "skin.png";
  s.settings_form.player_name = "Someone";
  s.memory_max_mib = 2048;
  ui::perform_action(s, InterfaceAction::ResetSettings, 0);
  EXPECT_TRUE(s.applied_settings.slim_skin);
  EXPECT_EQ(s.applied_settings.custom_skin, root_ / "skin.png");
  EXPECT_EQ(s.applied_settings.player_name, "Calm_Owl");
  EXPECT_EQ(s.applied_settings.memory_mib, 2048u);
  EXPECT_EQ(s.maintenance_message, "Настройки сброшены.");
}

TEST_F(Dispatch, ClosingAnimations) {
  struct Case {
    bool close_to_tray, icon_shown, console, moving;
    ui::AnimationKind expected;
  } cases[] = {
      {true, true, false, false, ui::AnimationKind::HideToTray},
      {true, false, false, false, ui::AnimationKind::ExitApp},  // the icon was refused: closing exits
      {true, true, true, false, ui::AnimationKind::ExitApp},    // the console window always closes
      {false, true, false, false, ui::AnimationKind::ExitApp},
      {true, true, false, true, ui::AnimationKind::Minimize},   // no closing while the data folder moves
  };
  for (const auto& c : cases) {
    AppState t;
    t.clock.fixed = t0;
    t.applied_settings.close_to_tray = c.close_to_tray;
    t.tray_icon_shown = c.icon_shown;
    t.console_mode = c.console;
    t.folder_move = c.moving;
    start_appear_animation(t);
    start_close_animation(t);  // replaces Appear
    start_close_animation(t);  // a second request is refused
    start_minimize_animation(t);
    ASSERT_TRUE(t.animation);
    EXPECT_EQ(t.animation->kind, c.expected);
    EXPECT_EQ(t.animation->duration, 360ms);
  }
}

TEST_F(Dispatch, ApplicationEvents) {
  EventLoop loop;
  s.status_text = "Готово к запуску";
  handle_app_user_event(s, AppEvent(core::CoreEvent(core::ev::OverlayMessage{"Готово к запуску"})), loop);
  EXPECT_FALSE(s.overlay_message);  // equal to the status line: dropped
  handle_app_user_event(s, AppEvent(core::CoreEvent(core::ev::OverlayMessage{"first"})), loop);
  handle_app_user_event(s, AppEvent(core::CoreEvent(core::ev::OverlayMessage{"second"})), loop);
  EXPECT_EQ(s.overlay_message, "second");

  handle_app_user_event(s, AppEvent(core::CoreEvent(core::ev::GameReady{})), loop);
  EXPECT_EQ(s.status_text, "Minecraft готов");
  EXPECT_EQ(s.ready_hide_at, t0 + 330ms);
  handle_app_user_event(s, AppEvent(core::CoreEvent(core::ev::PlayFailed{"сбой"})), loop);
  EXPECT_FALSE(s.ready_hide_at);
  EXPECT_FALSE(s.launch_progress);

  core::ev::DiagnosticsReportReady report;
  report.result = core::Outcome<std::filesystem::path>::success("report.txt");  // no parent folder
  s.maintenance_busy = true;
  handle_app_user_event(s, AppEvent(core::CoreEvent(report)), loop);
  EXPECT_FALSE(s.maintenance_busy);
  EXPECT_EQ(s.maintenance_message, "Готово: report.txt · проверьте файл перед отправкой");

  handle_app_user_event(s, AppEvent(GameLogCopied{fail("нет файла")}), loop);
  EXPECT_EQ(s.console_message, "Не удалось скопировать журнал: нет файла");
  handle_app_user_event(s, AppEvent(GameLogCopied{std::string("log")}), loop);
  EXPECT_EQ(s.console_message, "Не удалось скопировать журнал: Окно консоли закрыто");

  // A folder the file manager could not be asked to show after all: the report's keeps its path.
  handle_app_user_event(s, AppEvent(FolderNotShown{std::filesystem::path("/r/report.txt"), "Проводник не открыл папку: /r"}),
                        loop);
  EXPECT_EQ(s.maintenance_message, "Отчёт сохранён: /r/report.txt · Проводник не открыл папку: /r");
  handle_app_user_event(s, AppEvent(FolderNotShown{std::nullopt, "Проводник не открыл папку: /g"}), loop);
  EXPECT_EQ(s.files_message, "Проводник не открыл папку: /g");

  s.hidden = true;
  handle_app_user_event(s, AppEvent(TrayEvent::TrayExit), loop);
  EXPECT_TRUE(loop.exiting());  // hidden: at once, no animation
  EventLoop loop2;
  core::ev::UpdateCheckFinished installed;
  installed.outcome.kind = core::ev::UpdateOutcome::Kind::Installed;
  installed.outcome.new_executable = "/opt/q/QuillbrookLauncher.exe";
  handle_app_user_event(s, AppEvent(core::CoreEvent(installed)), loop2);
  EXPECT_TRUE(loop2.exiting());
  EXPECT_EQ(s.relaunch_exe, std::filesystem::path("/opt/q/QuillbrookLauncher.exe"));
  EXPECT_FALSE(s.animation);
}

TEST_F(Dispatch, DeadlinesBeforeEachWait) {
  EventLoop loop;
  // The overlay line waits until a second has passed since the last one was shown.
  s.overlay_next_at = t0 + 800ms;
  s.overlay_message = "line";
  s.update_check_at.reset();
  EXPECT_EQ(about_to_wait(s, loop), t0 + 800ms);
  EXPECT_NE(s.status_text, "line");
  s.clock.fixed = t0 + 800ms;
  about_to_wait(s, loop);
  EXPECT_EQ(s.status_text, "line");
  EXPECT_EQ(s.overlay_next_at, t0 + 1800ms);

  // The automatic update check: sent once when idle and due, then 1800 s later.
  s.update_check_at = t0;
  about_to_wait(s, loop);
  EXPECT_TRUE(s.maintenance_busy);
  EXPECT_EQ(s.update_text, "Проверяю обновления…");
  EXPECT_EQ(s.update_check_at, t0 + 800ms + 1800s);
  EXPECT_EQ(sent_kinds(), (std::vector<std::size_t>{kAutoUpdate}));

  // The exit animation ends the loop when its time is over.
  start_animation(s, ui::AnimationKind::ExitApp);
  s.clock.fixed = t0 + 800ms + 359ms;
  about_to_wait(s, loop);
  EXPECT_FALSE(loop.exiting());
  s.clock.fixed = t0 + 800ms + 360ms;
  about_to_wait(s, loop);
  EXPECT_TRUE(loop.exiting());
  (void)kVerifyClient;
}

TEST(NextWakeup, EarliestPresentDeadline) {
  const Instant t = MonotonicClock::now();
  EXPECT_EQ(next_wakeup({std::nullopt, t + 5ms, t + 1ms, std::nullopt}), t + 1ms);
  EXPECT_EQ(next_wakeup({std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(next_wakeup({t, t}), t);
}

}  // namespace
}  // namespace qb::shell
