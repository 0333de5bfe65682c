#pragma once
// The launcher's GTK window: an undecorated, app-painted toplevel without widgets inside. It shows
// the frames the renderer presents and turns GTK's signals into WindowEvents for the event handler.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app_state/window.hpp"
#include "window_shape/window_shape.hpp"

namespace qb::shell {

namespace wev {
struct Resized {};  // size, minimised or maximised state may have changed
struct CloseRequested {};
struct Focused { bool focused = false; };
struct Key {
  bool pressed = false;
  bool repeat = false;
  std::uint32_t keyval = 0;        // GDK key symbol
  std::uint16_t keycode = 0;       // hardware key code: the physical key
  std::uint32_t modifier_state = 0;
  std::string text;                // the key's text (Unicode of the key symbol), empty for none
};
struct Modifiers { bool shift = false; bool command = false; bool alt = false; };
struct PointerMoved { double x = 0; double y = 0; };  // physical client pixels
struct PointerLeft {};
struct Wheel { double dy = 0; bool pixels = false; };
struct Button { bool pressed = false; unsigned button = 0; };
struct ScaleChanged {};
struct Occluded { bool occluded = false; };
struct RedrawRequested {};
struct ImePreedit { std::string text; std::optional<std::pair<std::size_t, std::size_t>> cursor; };
struct ImeCommit { std::string text; };
struct ImeDisabled {};
}  // namespace wev

using WindowEvent = std::variant<wev::Resized, wev::CloseRequested, wev::Focused, wev::Key, wev::Modifiers,
                                 wev::PointerMoved, wev::PointerLeft, wev::Wheel, wev::Button, wev::ScaleChanged,
                                 wev::Occluded, wev::RedrawRequested, wev::ImePreedit, wev::ImeCommit, wev::ImeDisabled>;

struct WindowAttributes {
  std::string title;
  int x = 0;  // logical position and size
  int y = 0;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool activate = true;
  bool snapping = true;  // the header drag snaps to work-area edges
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
  // The launcher's own header drag: a pointer grab and window moves with snapping.
  // The press was at (client_x, client_y), physical client pixels.
  void begin_header_drag(double client_x, double client_y);
  // The window manager's resize of the console window from an edge (0..7 as GdkWindowEdge).
  void begin_edge_resize(int edge);
  // Input-method support while the text field edits.
  void set_ime_enabled(bool enabled);
  // Events are ignored while a modal dialog runs on top (folder picker, clipboard wait).
  void set_modal_running(bool running) { modal_running_ = running; }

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

  void emit(WindowEvent event);
  void drag_motion(double root_x, double root_y);
  void end_drag();

  std::function<void(WindowEvent)> on_event_;
  GtkWidget* window_ = nullptr;
  GtkIMContext* im_ = nullptr;
  bool ime_enabled_ = false;
  bool modal_running_ = false;
  bool in_draw_ = false;
  bool snapping_ = true;
  cairo_surface_t* backing_ = nullptr;  // the last presented frame, client-sized
  int last_width_ = 0;
  int last_height_ = 0;
  std::optional<window_shape::HeaderDrag> drag_;
  ui::CursorKind cursor_ = ui::CursorKind::Default;
};

}  // namespace qb::shell
