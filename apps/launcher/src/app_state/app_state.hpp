#pragma once
// The one record the window thread owns: everything the launcher window shows and everything the
// window side remembers between events. Only the window's event handler (and what it calls) changes
// it; other threads reach the window through AppEvent posts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/command_queue.hpp"
#include "graphics/draw_list.hpp"
#include "graphics/pango_text.hpp"
#include "graphics/pixmap.hpp"
#include "graphics/text.hpp"
#include "app_state/controls.hpp"
#include "app_state/frame_state.hpp"
#include "app_state/field_editor.hpp"
#include "app_state/window.hpp"
#include "app_state/app_event.hpp"
#include "app_state/window_event.hpp"
#include "storage/settings.hpp"
#include "util/clock.hpp"

namespace qb::shell {

using Instant = ui::Instant;

// Defined by the shell.
struct TrayIcon;
struct ConsoleProcess;

// The clock of the window's deadlines; a fixed instant makes frames reproducible (tests, tools).
struct WindowClock {
  std::optional<Instant> fixed;
  Instant now() const { return fixed ? *fixed : MonotonicClock::now(); }
};

struct LaunchProgress {
  std::uint8_t percent = 0;
  std::string text;
};

struct LogPollStats {
  std::uint64_t size = 0;
  std::filesystem::file_time_type last_write{};
};

// A paste waiting for the clipboard's owner: the request, when it gives up, and the keys and
// input-method text that came meanwhile, in their order.
struct PendingPaste {
  std::uint64_t id = 0;
  Instant deadline{};
  std::vector<WindowEvent> held;
};

// The settings screen's draggable scrollbar as last drawn.
struct ScrollbarGeometry {
  graphics::Rect track;
  graphics::Rect thumb;
};

struct AppState {
  // ---- Interface state ----
  // The server-address field's editor (made with the text engine, font size 15).
  std::unique_ptr<ui::FieldEditor> editor;
  std::optional<PendingPaste> paste;
  // While a composition is shown: the selection (smaller end, larger end) it replaced.
  std::optional<std::pair<std::size_t, std::size_t>> ime_selection;
  std::vector<ui::HitRegion> hit_regions;
  storage::LauncherSettings settings_form = storage::default_settings();
  std::string console_message;
  std::string files_message;
  std::optional<Instant> settings_save_at;
  // The visible part of the settings content (its top and bottom are the viewport's).
  graphics::Rect settings_viewport;
  double scroll_offset = 0.0;
  double max_scroll = 0.0;
  ui::ControlId pressed_control;
  ui::ControlId focused_control;
  bool shift_down = false;
  bool command_down = false;
  bool alt_down = false;
  ui::Screen screen = ui::Screen::Home;
  std::optional<ui::AppliedRegion> applied_region;
  std::shared_ptr<AppEventProxy> event_proxy;
  std::shared_ptr<ConsoleProcess> console_process;
  ui::FrameRenderer renderer;
  graphics::DrawList draw_list;
  // The text engine (font context) and the laid-out texts kept between frames.
  std::unique_ptr<graphics::PangoTextEngine> text_engine;
  graphics::TextLayoutCache text_layouts;
  std::optional<ui::ScreenTransition> transition;

  // The interface clip rectangle, logical pixels: the regions recorded meanwhile are clipped to it.
  graphics::Rect clip_rect;
  // The field's text rectangle (logical pixels) and how far its text is shifted left.
  graphics::Rect field_text_rect;
  double field_text_scroll = 0.0;
  std::optional<graphics::Rect> slider_track;
  std::optional<ScrollbarGeometry> scrollbar;
  // The frame's unchanging bottom layer (the background picture under the layout's shading), drawn
  // once per frame size and layout.
  ui::BackdropCache background_cache;
  double scrollbar_grab_offset = 0.0;

  // ---- Texts and values shown ----
  std::string status_text;
  std::string log_text;
  storage::LauncherSettings applied_settings = storage::default_settings();
  // The sign-in panel's error text.
  std::string sign_in_text;
  std::string launch_server_address;
  std::filesystem::path data_root;
  // The folder the install screen shows and installs into (the folder picker replaces it).
  std::filesystem::path game_folder;
  std::string maintenance_message;
  std::optional<std::string> overlay_message;
  std::optional<std::filesystem::path> game_log;
  // Player name of the held session; none when signed out.
  std::optional<std::string> signed_in_player;
  std::optional<std::string> update_text;
  std::optional<std::filesystem::path> relaunch_exe;
  std::optional<LaunchProgress> launch_progress;
  std::uint32_t memory_max_mib = 4096;
  std::optional<std::uint32_t> physical_memory_mib;
  std::string settings_error;
  std::string shortcut_message;
  ui::SettingsSection settings_section = ui::SettingsSection::Connection;
  // The 8 × 8 face of the player's skin, none when it could not be made.
  std::shared_ptr<const graphics::Pixmap> face_preview;
  std::shared_ptr<const graphics::Pixmap> background_image;
  std::shared_ptr<const graphics::Pixmap> logo_image;
  float progress_shown = 0.0f;
  Instant progress_started_at{};
  std::optional<LogPollStats> log_poll_stats;

  // ---- Deadlines and instants ----
  Instant overlay_next_at{};
  Instant console_polled_at{};
  // The shell's next periodic redraw.
  std::optional<Instant> redraw_tick_at;
  std::optional<Instant> ready_hide_at;
  std::optional<Instant> update_check_at;
  std::optional<Instant> surfaces_release_at;
  std::optional<ui::WindowAnimation> animation;
  WindowClock clock;

  // ---- Window, tray and core handles ----
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<TrayIcon> tray;
  std::optional<core::CommandSender> core_sender;
  std::uint32_t window_width = 0;  // last known client size, physical pixels
  std::uint32_t window_height = 0;
  bool pointer_inside = false;
  float pointer_x = 0.0f;  // physical client pixels
  float pointer_y = 0.0f;

  // ---- Flags ----
  bool game_running = false;
  bool console_mode = false;
  bool console_background = false;
  bool tray_icon_shown = false;
  bool hidden = false;
  bool sign_in_pending = false;
  bool folder_move = false;
  bool install_screen = false;
  bool maintenance_busy = false;
  bool editing = false;
  bool minimised = false;
  bool maximised = false;
  bool occluded = false;
  // The interface must be rebuilt before the next frame.
  bool dirty = true;
  bool redraw_needed = false;

  // The window's scale factor, 1.0 without a window.
  double scale_factor() const { return window ? window->scale_factor() : 1.0; }
  // The drawing view of this state for the graphics helpers.
  graphics::Canvas canvas() {
    return graphics::Canvas{draw_list, window ? std::optional<double>(window->scale_factor()) : std::nullopt,
                            text_engine.get(), &text_layouts};
  }
  Instant now() const { return clock.now(); }
};

// Makes the text engine and the field's editor (font size 15).
void init_text(AppState& state);

// Sets the frame-dirty flag and asks the window for a redraw (only the flag without a window).
void request_redraw(AppState& state);

}  // namespace qb::shell
