#pragma once
// The window shell's operations on the application state: the window handler, its animations, the
// action dispatch, the application events, keyboard input and the desktop services. All of them run
// on the window thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

#include "events/commands.hpp"
#include "events/event_sink.hpp"
#include "platform/process.hpp"
#include "app_state/app_state.hpp"
#include "shell/event_loop.hpp"
#include "shell/gtk_window.hpp"
#include "util/result.hpp"

namespace qb::shell {

// A visitor made of lambdas, one per alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A started child the window keeps until it ends; its end wakes the loop, which reaps it, so no
// ended child stays a zombie while the window sleeps.
struct WatchedChild {
  explicit WatchedChild(platform::ChildProcess child);
  ~WatchedChild();
  WatchedChild(const WatchedChild&) = delete;
  WatchedChild& operator=(const WatchedChild&) = delete;
  // Reaps the child when it has ended; true once it is gone.
  bool reap();

  platform::ChildProcess process;
  unsigned exit_watch = 0;  // the loop's watch on the process handle
};

// The game console process started last, with the log it shows.
struct ConsoleProcess {
  std::filesystem::path log;
  std::unique_ptr<WatchedChild> child;
};

// What the shell starts beside the window; set by the process entry.
struct ShellServices {
  // Starts the core thread with the window's proxy; its command sender, or none when no core runs.
  std::function<std::optional<core::CommandSender>(std::shared_ptr<core::WindowEventProxy>)> spawn_core;
  // Whether the launcher runs outside a managed installation (the install screen).
  std::function<bool()> runs_outside_managed_root;
  // The program that the game console window runs as (`--game-console`); unset: this executable.
  std::function<std::optional<std::filesystem::path>()> launcher_program;
};
ShellServices& services();

// The GTK window behind state.window, or null.
GtkShellWindow* gtk_window_of(const AppState& state);
// Drops the last frame's controls and the press on one of them: the next frame lays them out anew.
void forget_frame_controls(AppState& state);

// ---- Window handler ----
// What the event loop hands the window's handler: its first resume, a window event, a user event
// (AppEvent), the moment before it waits, and its end.
namespace loop_event {
struct Resumed {};
struct AboutToWait {};
struct Exiting {};
}  // namespace loop_event
using LoopEvent = std::variant<loop_event::Resumed, WindowEvent, AppEvent, loop_event::AboutToWait, loop_event::Exiting>;
// The window's event handler for every loop event; for AboutToWait the next wake-up (none: no
// deadline).
std::optional<Instant> handle_app_event(AppState& state, LoopEvent event, EventLoop& loop);

void create_window(AppState& state, EventLoop& loop);
void handle_window_event(AppState& state, const WindowEvent& event, EventLoop& loop);
// The about-to-wait step: deadlines due now, then the next wake-up.
std::optional<Instant> about_to_wait(AppState& state, EventLoop& loop);
void loop_exiting(AppState& state);
std::optional<Instant> next_wakeup(std::initializer_list<std::optional<Instant>> deadlines);
// The loop's whole turn for one application event.
void handle_app_user_event(AppState& state, AppEvent event, EventLoop& loop);

// ---- Animations and windows ----
// Starts the kind with its duration: the screen fade and the redraw tick are dropped.
void start_animation(AppState& state, ui::AnimationKind kind);
// An animation other than Appear runs (those are never replaced by another close or minimise).
bool runs_other_than_appear(const AppState& state);
void start_appear_animation(AppState& state);
// Hides the window to the tray at once, without the animation.
void hide_window_now(AppState& state);
void start_minimize_animation(AppState& state);
void start_close_animation(AppState& state);
bool is_window_shown(const AppState& state);
void bring_window_to_front(AppState& state);
void open_game_console(AppState& state, bool background);
void update_tray_icon(AppState& state);
// Restores and raises the first visible top-level window of the process; false when it has none.
bool focus_process_window(std::uint32_t pid);
// Reaps console and helper children that have ended; the rest keep running.
void reap_children();
void keep_child(platform::ChildProcess child);

// ---- Action helpers ----
void reload_skin_preview(AppState& state);
void move_game_folder(AppState& state);
void send_maintenance_command(AppState& state, core::UiCommand command);
void show_shortcut_result(AppState& state, const core::ShortcutResult& result);
// The automatic update check may run once its time comes (nothing else busies the launcher).
bool update_check_waits(const AppState& state);
void check_update_timer(AppState& state);

// ---- Keyboard and input method ----
void handle_key(AppState& state, const wev::Key& key);
void handle_ime(AppState& state, const WindowEvent& event);
// How long a paste waits for the clipboard's owner before it gives up without pasting.
inline constexpr std::chrono::milliseconds kPasteWait{1000};
// Asks the clipboard for the text of a paste; until it answers (or kPasteWait passes) the keys and
// input-method text that come are held, then follow the pasted text in their order.
void begin_paste(AppState& state);
// The paste's end: the clipboard's text (none: nothing is pasted), then the held input.
void finish_paste(AppState& state, std::optional<std::string> text, EventLoop& loop);

// ---- Game log, clipboard, file manager, folder picker ----
void copy_game_log(AppState& state);
// The copy worker's body: reads the whole log (capped) and posts GameLogCopied through the proxy.
void read_game_log_for_clipboard(const std::filesystem::path& path, std::shared_ptr<AppEventProxy> proxy);
// Puts the text on the clipboard at once and hands it to the clipboard manager without waiting.
Result<void> set_clipboard_text(const AppState& state, std::string_view text);
// The text a paste takes of the clipboard's: at most 4096 UTF-16 units, up to the first NUL, broken
// UTF-8 replaced.
std::string clipboard_text_cap(std::string_view text);
// Shows the folder selected in its parent in the file manager. An unusable folder is refused at once;
// the file manager is asked without waiting, and `failed` gets its error text should that fail later.
Result<void> show_in_explorer(const std::filesystem::path& folder, std::function<void(std::string)> failed);
// A late failure of show_in_explorer as a FolderNotShown event for the window: for the diagnostics
// report's folder, or (none) the game folder.
std::function<void(std::string)> report_folder_failure(const AppState& state, std::optional<std::filesystem::path> report);
struct FolderCancelled {};
using FolderChoice = std::variant<std::filesystem::path, FolderCancelled, std::string>;
FolderChoice pick_folder(AppState& state);

inline constexpr std::string_view kLauncherTitle = "Quillbrook Launcher";
inline constexpr std::string_view kInstallTitle = "Установка Quillbrook";
inline constexpr std::string_view kConsoleTitle = "Консоль игры · Quillbrook";

}  // namespace qb::shell
