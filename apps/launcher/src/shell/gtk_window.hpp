#pragma once
// The launcher's GTK window: an undecorated, app-painted toplevel without widgets inside. It shows
// the frames the renderer presents and turns GTK's signals into WindowEvents for the event handler.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app_state/window.hpp"
#include "app_state/window_event.hpp"
#include "util/clock.hpp"
#include "window_shape/window_shape.hpp"

namespace qb::shell {

struct WindowAttributes {
  std::string title;
  int x = 0;  // logical position and size
  int y = 0;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool activate = true;
  int min_width = 0;
  int min_height = 0;
  cairo_surface_t* icon = nullptr;  // borrowed
};

class GtkShellWindow final : public ui::Window {
 public:
  GtkShellWindow(const WindowAttributes& attributes, std::function<void(WindowEvent)> on_event);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  // ui::Window
  double scale_factor() const override;
  ui::PixelSize inner_size() const override;
  bool is_minimized() const override;
  void set_cursor(ui::CursorKind cursor) override;
  void request_redraw() override;
  void set_ime_cursor_area(const graphics::Rect& area) override;
  bool present(const ui::PresentRequest& request) override;
  bool apply_rounded_region(const std::optional<graphics::Rect>& rect) override;

  GtkWidget* widget() const { return window_; }
  void set_title(const std::string& title);
  void set_visible(bool visible);
  bool is_visible() const;
  bool is_maximized() const;
  bool has_focus() const;
  void minimize();
  void unminimize();
  // Raises and focuses the window with a fresh X server time (the window manager's activation).
  void present_to_front();

  // The window's move handling (window_shape): the launcher window snaps while its header is dragged
  // and stays inside the work areas during the window manager's own moves; the console window moves
  // plainly. False when the window has no native window.
  bool install_window_shape(bool snapping);
  // A press on the header at (client_x, client_y), physical client pixels: the launcher window drags
  // itself (a pointer grab, moves with snapping); the console window hands the press to the window
  // manager as a plain move.
  void begin_header_drag(double client_x, double client_y);
  // The window manager's resize of the console window from an edge (0..7 as GdkWindowEdge).
  void begin_edge_resize(int edge);
  // Input-method support while the text field edits.
  void set_ime_enabled(bool enabled);
  // Events are ignored while a modal dialog runs on top (the folder picker).
  void set_modal_running(bool running) { modal_running_ = running; }

  // Asks the clipboard's owner for its text without waiting: the answer arrives as a ClipboardText
  // event with this id, whenever the owner gives it.
  void request_clipboard_text(std::uint64_t id);
  // Hands the clipboard's text to the desktop's clipboard manager, when one runs, so that it outlives
  // this process; never waits for the manager.
  void hand_clipboard_to_manager();
  // A hand-over is under way (asked for less than a few seconds ago and not yet answered).
  bool clipboard_handoff_pending() const;
  // At the end of the process: lets a hand-over under way finish, for at most `limit`.
  void finish_clipboard_handoff(std::chrono::milliseconds limit);

 private:
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_leave(GtkWidget*, GdkEventCrossing*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static void on_im_commit(GtkIMContext*, const char* text, gpointer self);
  static void on_im_preedit(GtkIMContext*, gpointer self);
  static gboolean on_selection_notify(GtkWidget*, GdkEventSelection* e, gpointer self);
  static gboolean watch_manager_move(gpointer self);

  void emit(WindowEvent event);
  void drag_motion(double root_x, double root_y);
  void end_drag();
  // The window's rectangle, the pointer and the DPI in physical screen pixels, as a move reads them.
  std::optional<window_shape::ScreenRect> screen_rect() const;
  std::optional<window_shape::ScreenPoint> pointer_position(bool* button_held = nullptr) const;
  std::int32_t dpi() const;
  void moved_by_manager();

  std::function<void(WindowEvent)> on_event_;
  GtkWidget* window_ = nullptr;
  GtkIMContext* im_ = nullptr;
  bool ime_enabled_ = false;
  bool modal_running_ = false;
  bool in_draw_ = false;
  cairo_surface_t* backing_ = nullptr;  // the last presented frame, client-sized
  int last_width_ = 0;
  int last_height_ = 0;
  int last_x_ = 0;
  int last_y_ = 0;
  std::optional<window_shape::WindowShape> shape_;
  bool dragging_ = false;       // the launcher's own header drag holds the pointer
  unsigned manager_move_ = 0;   // watching the window manager's move until the window rests
  int rest_checks_ = 0;
  ui::CursorKind cursor_ = ui::CursorKind::Default;
  // The physical key last pressed and not yet released here: a second press of it is a repeat. A
  // release that another window received is never seen, so losing the focus forgets it.
  std::uint16_t held_key_ = 0;
  std::optional<MonotonicClock::time_point> handoff_since_;  // a hand-over to the clipboard manager awaits its answer
  std::uint64_t alive_token_ = 0;       // names this window to the clipboard's late answers
};

}  // namespace qb::shell
