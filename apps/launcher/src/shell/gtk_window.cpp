/*
 * Wraps one undecorated GTK window. GTK signals become wev events that pass through emit to a
 * single callback; drawing goes the other way, from present into a backing surface that on_draw
 * copies to the window. Pointer positions and sizes are device pixels outside and logical units
 * towards GTK, converted by the integer scale factor. window_shape_proc steers the drags run here
 * and corrects moves made by the window manager; last_x_ and last_y_ tell the two apart. GTK calls
 * back with a raw this, so the destructor cuts the timer and the signals first, and late clipboard
 * answers find their window by token.
 */
#include "shell/gtk_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app_state/memory_surface.hpp"
#include "shell/gtk_desktop.hpp"

namespace qb::shell {

namespace {

using namespace std::chrono_literals;

GtkShellWindow* self_of(gpointer p) { return static_cast<GtkShellWindow*>(p); }

// The windows alive, by token: an answer of the clipboard may come after its window is gone.
std::unordered_map<std::uint64_t, GtkShellWindow*>& live_windows() {
  static std::unordered_map<std::uint64_t, GtkShellWindow*> windows;
  return windows;
}

// How long a hand-over to the clipboard manager counts as under way without an answer.
constexpr auto kHandoffLimit = 3s;

}  // namespace

GtkShellWindow::GtkShellWindow(const WindowAttributes& a, std::function<void(WindowEvent)> on_event)
    : on_event_(std::move(on_event)) {
  // Tokens count up from 1 and are not reused, so an answer meant for a closed window cannot reach
  // a new one at the same address.
  static std::uint64_t next_token = 0;
  alive_token_ = ++next_token;
  live_windows()[alive_token_] = this;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // A reference of our own besides GTK's keeps window_ a valid object through gtk_widget_destroy
  // in the destructor, until the final unref.
  g_object_ref_sink(window_);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, a.title.c_str());
  gtk_window_set_decorated(w, FALSE);
  gtk_widget_set_app_paintable(window_, TRUE);
  gtk_window_set_default_size(w, a.width, a.height);
  gtk_window_set_resizable(w, a.resizable ? TRUE : FALSE);
  // A fixed window gets equal minimum and maximum sizes. For a resizable one the maximum is filled
  // in too, but without its flag GTK ignores it.
  GdkGeometry hints{};
  hints.min_width = a.resizable ? a.min_width : a.width;
  hints.min_height = a.resizable ? a.min_height : a.height;
  hints.max_width = a.width;
  hints.max_height = a.height;
  gtk_window_set_geometry_hints(w, nullptr, &hints,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | (a.resizable ? 0 : GDK_HINT_MAX_SIZE)));
  gtk_window_move(w, a.x, a.y);
  gtk_window_set_focus_on_map(w, a.activate ? TRUE : FALSE);
  if (a.icon) {
    if (GdkPixbuf* icon = gdk_pixbuf_get_from_surface(a.icon, 0, 0, cairo_image_surface_get_width(a.icon),
                                                      cairo_image_surface_get_height(a.icon))) {
      gtk_window_set_icon(w, icon);
      g_object_unref(icon);
    }
  }
  gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                                     GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                                     GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(window_, "leave-notify-event", G_CALLBACK(on_leave), this);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(window_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(window_, "scroll-event", G_CALLBACK(on_scroll), this);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(on_visibility), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(window_, "selection-notify-event", G_CALLBACK(on_selection_notify), this);
  // Creates the GdkWindow before the window is shown: the input method below needs it, and so do
  // screen_rect, pointer_position and install_window_shape.
  gtk_widget_realize(window_);

  im_ = gtk_im_multicontext_new();
  gtk_im_context_set_client_window(im_, gtk_widget_get_window(window_));
  gtk_im_context_set_use_preedit(im_, TRUE);
  g_signal_connect(im_, "commit", G_CALLBACK(on_im_commit), this);
  g_signal_connect(im_, "preedit-changed", G_CALLBACK(on_im_preedit), this);
  // Seeds the values on_configure compares with, so a first configure at the requested place and
  // size counts neither as a manager's move nor as a resize.
  last_width_ = a.width;
  last_height_ = a.height;
  last_x_ = a.x;
  last_y_ = a.y;
}

GtkShellWindow::~GtkShellWindow() {
  // The order matters. Unregistering makes a clipboard answer still on its way find no window. The
  // timer and the handlers hold this as a raw pointer, so they go before the widget is destroyed,
  // which itself emits signals.
  live_windows().erase(alive_token_);
  if (manager_move_) g_source_remove(manager_move_);
  if (im_) {
    g_signal_handlers_disconnect_by_data(im_, this);
    gtk_im_context_set_client_window(im_, nullptr);
    g_object_unref(im_);
  }
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  if (backing_) cairo_surface_destroy(backing_);
}

void GtkShellWindow::emit(WindowEvent event) {
  // While a modal loop runs, events are dropped, not queued. Redraws pass so that the window
  // behind a dialog still repaints, and clipboard text passes because it answers an earlier
  // request.
  if (modal_running_ && !std::holds_alternative<wev::RedrawRequested>(event) &&
      !std::holds_alternative<wev::ClipboardText>(event))
    return;
  if (on_event_) on_event_(std::move(event));
}

double GtkShellWindow::scale_factor() const { return double(gtk_widget_get_scale_factor(window_)); }

// A 900 by 600 window at scale 2 reports 1800 by 1200. Negative sizes are raised to 0 before the
// unsigned cast.
ui::PixelSize GtkShellWindow::inner_size() const {
  const int scale = gtk_widget_get_scale_factor(window_);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return {std::uint32_t(std::max(w, 0) * scale), std::uint32_t(std::max(h, 0) * scale)};
}

bool GtkShellWindow::is_minimized() const {
  GdkWindow* g = gtk_widget_get_window(window_);
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool GtkShellWindow::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
bool GtkShellWindow::is_visible() const { return gtk_widget_get_visible(window_); }
bool GtkShellWindow::has_focus() const { return gtk_window_is_active(GTK_WINDOW(window_)); }

void GtkShellWindow::set_cursor(ui::CursorKind cursor) {
  if (cursor == cursor_) return;
  cursor_ = cursor;
  GdkWindow* g = gtk_widget_get_window(window_);
  if (!g) return;
  const char* name = cursor == ui::CursorKind::Pointer ? "pointer"
                     : cursor == ui::CursorKind::Text   ? "text"
                     : cursor == ui::CursorKind::Grabbing ? "grabbing"
                                                         : "default";
  GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(g), name);
  gdk_window_set_cursor(g, c);
  if (c) g_object_unref(c);
}

void GtkShellWindow::request_redraw() { gtk_widget_queue_draw(window_); }

void GtkShellWindow::set_ime_cursor_area(const graphics::Rect& area) {
  GdkRectangle r{int(area.x0), int(area.y0), int(std::max(1.0, area.x1 - area.x0)), int(std::max(1.0, area.y1 - area.y0))};
  gtk_im_context_set_cursor_location(im_, &r);
}

// Composes the frame and the overlay into backing_; the window itself changes in on_draw. False
// means that nothing was composed: no frame, a window of zero size, or a surface that could not be
// created.
bool GtkShellWindow::present(const ui::PresentRequest& request) {
  if (!request.frame) return false;
  const ui::PixelSize size = inner_size();
  if (size.width == 0 || size.height == 0) return false;
  if (!backing_ || cairo_image_surface_get_width(backing_) != int(size.width) ||
      cairo_image_surface_get_height(backing_) != int(size.height)) {
    if (backing_) cairo_surface_destroy(backing_);
    backing_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size.width), int(size.height));
    // Cairo reports failure through the status of a non-null surface. Resetting backing_ to null
    // makes on_draw use its plain colour and the next call try again.
    if (cairo_surface_status(backing_) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(backing_);
      backing_ = nullptr;
      return false;
    }
  }
  cairo_t* cr = cairo_create(backing_);
  // SOURCE replaces what is there, so painting transparent black erases the previous frame, also
  // where the new one does not reach.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_save(cr);
  cairo_translate(cr, request.x, request.y);
  // A frame 800 wide shown at width 1200 gets sx 1.5; an empty frame gets 1.0 instead of a
  // division by zero. The translation comes first, so x and y are not scaled.
  const double sx = request.frame->width() ? double(request.width) / request.frame->width() : 1.0;
  const double sy = request.frame->height() ? double(request.height) / request.frame->height() : 1.0;
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, request.frame->surface(), 0, 0);
  if (sx != 1.0 || sy != 1.0) cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  // cairo_restore has undone the shift and the scale, so the overlay keeps its own pixel size. An
  // alpha of 51 paints it at 0.2.
  if (request.overlay) {
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, request.overlay->surface(), 0, request.overlay_top);
    cairo_paint_with_alpha(cr, request.overlay_alpha / 255.0);
  }
  cairo_destroy(cr);
  cairo_surface_flush(backing_);
  // Inside the draw handler the new frame is painted right after; queueing another draw from
  // there would redraw forever.
  if (!in_draw_) gtk_widget_queue_draw(window_);
  return true;
}

bool GtkShellWindow::apply_rounded_region(const std::optional<graphics::Rect>& rect) {
  if (!rect) return window_shape::apply_rounded_region(window_, std::nullopt);
  return window_shape::apply_rounded_region(window_, window_shape::RegionRect{rect->x0, rect->y0, rect->x1, rect->y1});
}

void GtkShellWindow::set_title(const std::string& title) { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }

void GtkShellWindow::set_visible(bool visible) {
  if (visible) {
    gtk_widget_show(window_);
  } else {
    // Ends a running drag first, so that its grab and the shape's size-move state do not outlast
    // the visible window.
    end_drag();
    gtk_widget_hide(window_);
  }
}

void GtkShellWindow::minimize() {
  end_drag();
  gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkShellWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void GtkShellWindow::present_to_front() {
  GdkWindow* g = gtk_widget_get_window(window_);
  // A window manager may refuse to raise a window for a request without a real timestamp, so on
  // X11 the server's current time is fetched.
  guint32 time = GDK_CURRENT_TIME;
  if (g && GDK_IS_X11_WINDOW(g)) time = gdk_x11_get_server_time(g);
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

bool GtkShellWindow::install_window_shape(bool snapping) {
  if (!gtk_widget_get_window(window_)) return false;
  shape_ = window_shape::install_window_shape(snapping);
  return true;
}

std::int32_t GtkShellWindow::dpi() const { return 96 * gtk_widget_get_scale_factor(window_); }

std::optional<window_shape::ScreenRect> GtkShellWindow::screen_rect() const {
  if (!gtk_widget_get_window(window_)) return std::nullopt;
  const int scale = gtk_widget_get_scale_factor(window_);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  // With x 100, width 900 and scale 2, left is 200 and right is 2000, one past the last pixel.
  return window_shape::ScreenRect{x * scale, y * scale, (x + w) * scale, (y + h) * scale};
}

// The pointer in device pixels relative to the root window. On an early return *button_held keeps
// its old value, so the caller sets it beforehand.
std::optional<window_shape::ScreenPoint> GtkShellWindow::pointer_position(bool* button_held) const {
  GdkWindow* g = gtk_widget_get_window(window_);
  if (!g) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(g);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* root = gdk_screen_get_root_window(gdk_window_get_screen(g));
  if (!pointer || !root) return std::nullopt;
  int x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position(root, pointer, &x, &y, &mask);
  if (button_held)
    *button_held = (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK |
                            GDK_BUTTON5_MASK)) != 0;
  const int scale = gtk_widget_get_scale_factor(window_);
  return window_shape::ScreenPoint{x * scale, y * scale};
}

// Starts one of two kinds of move. Without snapping the window manager takes over and dragging_
// stays false; with snapping the pointer is grabbed, and on_motion feeds drag_motion until
// end_drag. client_x and client_y must be device pixels, since they are added to the corner that
// screen_rect gives.
void GtkShellWindow::begin_header_drag(double client_x, double client_y) {
  GdkWindow* g = gtk_widget_get_window(window_);
  if (!g || !shape_) return;
  if (!shape_->snapping) {
    // The console window: the window manager's own move, as a press on a title bar would start it.
    int root_x = 0, root_y = 0;
    if (auto at = pointer_position()) {
      const int scale = gtk_widget_get_scale_factor(window_);
      root_x = at->x / scale;
      root_y = at->y / scale;
    }
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, root_x, root_y, gtk_get_current_event_time());
    return;
  }
  window_shape::window_shape_proc(*shape_, window_shape::shape_message::CaptionPress{});
  // The press's own position inside the window: the pointer may have moved on since.
  auto rect = screen_rect();
  std::optional<window_shape::ScreenPoint> cursor;
  if (rect) cursor = window_shape::ScreenPoint{rect->left + std::int32_t(std::lround(client_x)),
                                               rect->top + std::int32_t(std::lround(client_y))};
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(g));
  if (gdk_seat_grab(seat, g, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr) !=
      GDK_GRAB_SUCCESS) {
    // Without the grab, motion and release may go elsewhere and the drag might not end, so the
    // press is taken back.
    shape_->caption_drag = false;
    return;
  }
  if (manager_move_) {
    // A watch still pending would send its own Moving and ExitSizeMove in the middle of this drag.
    g_source_remove(manager_move_);
    manager_move_ = 0;
  }
  window_shape::window_shape_proc(
      *shape_, window_shape::shape_message::EnterSizeMove{cursor, rect, dpi(), window_shape::collect_work_areas(window_)});
  dragging_ = true;
}

void GtkShellWindow::drag_motion(double root_x, double root_y) {
  if (!dragging_ || !shape_) return;
  const int scale = gtk_widget_get_scale_factor(window_);
  const auto current = screen_rect();
  if (!current) return;
  // The root position comes in logical units: at scale 2 a root_x of 150.5 becomes 301.
  const window_shape::ScreenPoint cursor{std::int32_t(std::lround(root_x * scale)), std::int32_t(std::lround(root_y * scale))};
  const auto to = window_shape::window_shape_proc(
      *shape_, window_shape::shape_message::Moving{*current, current, cursor, dpi()});
  if (to && (to->left != current->left || to->top != current->top)) {
    // Recording the target lets the configure event that follows match last_x_ and last_y_. It may
    // arrive after the button is released, when it would otherwise look like a move by the window
    // manager.
    gtk_window_move(GTK_WINDOW(window_), to->left / scale, to->top / scale);
    last_x_ = to->left / scale;
    last_y_ = to->top / scale;
  }
}

void GtkShellWindow::end_drag() {
  // Returns at once without a drag, so set_visible and minimize can call this unconditionally.
  if (!dragging_) return;
  dragging_ = false;
  if (shape_) window_shape::window_shape_proc(*shape_, window_shape::shape_message::ExitSizeMove{});
  if (GdkWindow* g = gtk_widget_get_window(window_)) gdk_seat_ungrab(gdk_display_get_default_seat(gdk_window_get_display(g)));
}

// The window manager moves the window itself (Alt and a drag, its keyboard move): nothing of ours
// sees the steps, only the window's new place, often once at the end. When no button is held any
// more and the window has come to rest, the launcher window is put back inside the work areas.
void GtkShellWindow::moved_by_manager() {
  // Drags run here and windows without snapping are left out. The first move of a series opens a
  // size-move and starts the 40 ms timer; each further one just resets the count of quiet looks.
  if (dragging_ || !shape_ || !shape_->snapping) return;
  if (!manager_move_) {
    window_shape::window_shape_proc(*shape_, window_shape::shape_message::EnterSizeMove{
                                                 pointer_position(), screen_rect(), dpi(), window_shape::collect_work_areas(window_)});
    manager_move_ = g_timeout_add(40, watch_manager_move, this);
  }
  rest_checks_ = 0;
}

gboolean GtkShellWindow::watch_manager_move(gpointer p) {
  auto* self = self_of(p);
  bool held = false;
  // After the last move the looks count 1, 2, 3, and the third goes on to the correction, 80 to
  // 120 ms after that move. A held button skips the increment, so the count waits for its release.
  self->pointer_position(&held);
  // Still held, or moved within the last two looks: the move goes on.
  if (held || ++self->rest_checks_ < 3) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE ends the source. With the old id kept, the next manager move would
  // start no timer and the destructor would remove a source that is gone.
  self->manager_move_ = 0;
  if (const auto current = self->screen_rect(); current && self->shape_) {
    const auto to = window_shape::window_shape_proc(
        *self->shape_, window_shape::shape_message::Moving{*current, current, std::nullopt, self->dpi()});
    if (to && (to->left != current->left || to->top != current->top)) {
      const int scale = gtk_widget_get_scale_factor(self->window_);
      gtk_window_move(GTK_WINDOW(self->window_), to->left / scale, to->top / scale);
      // Its own configure is no move of the manager's.
      self->last_x_ = to->left / scale;
      self->last_y_ = to->top / scale;
    }
    window_shape::window_shape_proc(*self->shape_, window_shape::shape_message::ExitSizeMove{});
  }
  return G_SOURCE_REMOVE;
}

// edge must be a GdkWindowEdge value. The window manager does the resizing, and the new size comes
// back through on_configure.
void GtkShellWindow::begin_edge_resize(int edge) {
  GdkWindow* g = gtk_widget_get_window(window_);
  if (!g) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(g)));
  int px = 0, py = 0;
  gdk_device_get_position(pointer, nullptr, &px, &py);
  gtk_window_begin_resize_drag(GTK_WINDOW(window_), GdkWindowEdge(edge), GDK_BUTTON_PRIMARY, px, py,
                               gtk_get_current_event_time());
}

void GtkShellWindow::set_ime_enabled(bool enabled) {
  if (enabled == ime_enabled_) return;
  ime_enabled_ = enabled;
  if (enabled) {
    gtk_im_context_focus_in(im_);
  } else {
    // The reset comes first, so that an unfinished composition is discarded before the input
    // method loses focus.
    gtk_im_context_reset(im_);
    gtk_im_context_focus_out(im_);
  }
}

// The id comes back in the event, so the caller can match answer and request. The window may be
// gone when the text arrives, so the callbacks carry its token, not this.
void GtkShellWindow::request_clipboard_text(std::uint64_t id) {
  struct Answer {
    std::uint64_t token;
    wev::ClipboardText event;
  };
  // Delivered from an idle turn of the loop: a clipboard this process owns answers at once, inside
  // the key handler that asked.
  get_clipboard_text([token = alive_token_, id](std::optional<std::string> text) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* answer = static_cast<Answer*>(data);
          const auto it = live_windows().find(answer->token);
          // The Answer is freed by the source's destroy function, also when no window is found and
          // the event is discarded.
          if (it != live_windows().end()) it->second->emit(std::move(answer->event));
          return G_SOURCE_REMOVE;
        },
        new Answer{token, wev::ClipboardText{id, std::move(text)}}, [](gpointer data) { delete static_cast<Answer*>(data); });
  });
}

void GtkShellWindow::hand_clipboard_to_manager() {
  if (offer_clipboard_to_manager(window_)) handoff_since_ = MonotonicClock::now();
}

bool GtkShellWindow::clipboard_handoff_pending() const {
  return handoff_since_ && MonotonicClock::now() - *handoff_since_ < kHandoffLimit;
}

// Blocks, turning the default context by hand until the manager has answered, the given limit has
// passed or the hand-over's own 3 seconds are up, whichever comes first.
void GtkShellWindow::finish_clipboard_handoff(std::chrono::milliseconds limit) {
  const auto until = MonotonicClock::now() + limit;
  // Put back afterwards, not cleared, since a dialog may already have set it.
  const bool was_modal = modal_running_;
  // The manager now asks this process for the text, which the loop answers; nothing else is handled.
  modal_running_ = true;
  // The iteration below sleeps until some source fires; this tick wakes it every 20 ms, so the
  // time limit is checked even when nothing else happens.
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (clipboard_handoff_pending() && MonotonicClock::now() < until) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  modal_running_ = was_modal;
}

gboolean GtkShellWindow::on_selection_notify(GtkWidget*, GdkEventSelection* e, gpointer p) {
  // The clipboard manager's answer to a hand-over, whatever it says: it is over.
  if (e->selection == gdk_atom_intern_static_string("CLIPBOARD_MANAGER")) self_of(p)->handoff_since_.reset();
  return FALSE;
}

gboolean GtkShellWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer p) {
  auto* self = self_of(p);
  // The renderer runs for this redraw and presents into the backing surface.
  self->in_draw_ = true;
  // emit runs the handler before it returns, so a frame presented there is already in backing_
  // when it is painted below. If the handler presents nothing, the previous frame is shown again.
  self->emit(wev::RedrawRequested{});
  self->in_draw_ = false;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (self->backing_) {
    // The context works in logical units: at scale 2 a backing surface 1800 pixels wide is halved
    // to cover 900.
    const double scale = gtk_widget_get_scale_factor(self->window_);
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    cairo_set_source_surface(cr, self->backing_, 0, 0);
  } else {
    cairo_set_source_rgb(cr, 0.07, 0.08, 0.1);
  }
  cairo_paint(cr);
  return TRUE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer p) {
  auto* self = self_of(p);
  // Place and size are compared apart, so a pure move emits no Resized and a pure resize starts no
  // manager watch.
  if (e->x != self->last_x_ || e->y != self->last_y_) {
    self->last_x_ = e->x;
    self->last_y_ = e->y;
    self->moved_by_manager();
  }
  if (e->width != self->last_width_ || e->height != self->last_height_) {
    self->last_width_ = e->width;
    self->last_height_ = e->height;
    self->emit(wev::Resized{});
  }
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  if (e->changed_mask & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_WITHDRAWN))
    self_of(p)->emit(wev::Resized{});
  return FALSE;
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  self_of(p)->emit(wev::CloseRequested{});
  return TRUE;  // the handler decides; the window is never destroyed by the close button
}

gboolean GtkShellWindow::on_focus(GtkWidget*, GdkEventFocus* e, gpointer p) {
  auto* self = self_of(p);
  // Once focus is lost, a key's release may go to another window; without this the next press of
  // that key would count as a repeat.
  self->held_key_ = 0;
  if (self->ime_enabled_) {
    if (e->in)
      gtk_im_context_focus_in(self->im_);
    else
      gtk_im_context_focus_out(self->im_);
  }
  self->emit(wev::Focused{e->in != 0});
  return FALSE;
}

gboolean GtkShellWindow::on_key(GtkWidget*, GdkEventKey* e, gpointer p) {
  auto* self = self_of(p);
  if (self->modal_running_) return TRUE;
  // The modifier state after this event: GDK reports the state before it.
  guint state = e->state;
  const bool press = e->type == GDK_KEY_PRESS;
  // Pressing Shift arrives with its bit still clear and releasing it with the bit still set; apply
  // corrects either.
  auto apply = [&](guint mask) { state = press ? (state | mask) : (state & ~mask); };
  switch (e->keyval) {
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: apply(GDK_SHIFT_MASK); break;
    case GDK_KEY_Control_L: case GDK_KEY_Control_R: apply(GDK_CONTROL_MASK); break;
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: apply(GDK_MOD1_MASK); break;
    case GDK_KEY_Super_L: case GDK_KEY_Super_R: apply(GDK_SUPER_MASK); break;
    default: break;
  }
  const bool super = (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0;
  const bool ctrl = (state & GDK_CONTROL_MASK) != 0;
  const bool alt = (state & GDK_MOD1_MASK) != 0;
  // Sent before the input method sees the key, so it also goes out for keys that the method
  // consumes. Ctrl alone sets the second flag; Ctrl with Alt sets the third instead.
  self->emit(wev::Modifiers{(state & GDK_SHIFT_MASK) != 0, super || (ctrl && !alt), alt || super});
  // A consumed key gives no Key event. Its text, if any, arrives through on_im_commit and so is
  // not entered twice.
  if (self->ime_enabled_ && gtk_im_context_filter_keypress(self->im_, e)) return TRUE;
  wev::Key key;
  key.pressed = press;
  key.keyval = e->keyval;
  key.keycode = e->hardware_keycode;
  key.modifier_state = state;
  // X repeats a held key as further presses without releases in between.
  key.repeat = press && self->held_key_ == e->hardware_keycode;
  // Holding one key gives repeat false, then true. Just the latest pressed key is remembered, so
  // releasing an older one leaves held_key_ alone.
  if (press)
    self->held_key_ = e->hardware_keycode;
  else if (self->held_key_ == e->hardware_keycode)
    self->held_key_ = 0;
  const gunichar ch = gdk_keyval_to_unicode(e->keyval);
  // Control characters, Delete and keys without a character (0) leave the text empty.
  // g_unichar_to_utf8 writes no terminator, hence the length: 'я' gives 2.
  if (ch >= 0x20 && ch != 0x7F) {
    char buf[8] = {};
    const int n = g_unichar_to_utf8(ch, buf);
    key.text.assign(buf, std::size_t(n));
  }
  self->emit(std::move(key));
  return TRUE;
}

gboolean GtkShellWindow::on_motion(GtkWidget*, GdkEventMotion* e, gpointer p) {
  auto* self = self_of(p);
  if (self->dragging_) {
    // Root coordinates are used because the window itself moves under the pointer. Listeners get
    // no PointerMoved during a drag.
    self->drag_motion(e->x_root, e->y_root);
    return TRUE;
  }
  const double scale = gtk_widget_get_scale_factor(self->window_);
  self->emit(wev::PointerMoved{e->x * scale, e->y * scale});
  return TRUE;
}

gboolean GtkShellWindow::on_leave(GtkWidget*, GdkEventCrossing* e, gpointer p) {
  auto* self = self_of(p);
  // Starting or ending a grab produces leave events although the pointer has not left the window.
  if (e->mode == GDK_CROSSING_GRAB || e->mode == GDK_CROSSING_UNGRAB || self->dragging_) return FALSE;
  self->emit(wev::PointerLeft{});
  return FALSE;
}

gboolean GtkShellWindow::on_button(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* self = self_of(p);
  if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;  // double clicks come as presses too
  if (self->dragging_) {
    // The release that ends a drag goes on to the events below, so a listener that saw the press
    // also sees its end. Other buttons are swallowed meanwhile.
    if (e->type == GDK_BUTTON_RELEASE && e->button == GDK_BUTTON_PRIMARY) self->end_drag();
    else return TRUE;
  }
  const double scale = gtk_widget_get_scale_factor(self->window_);
  // The position goes first, so the button event is handled at the right spot even without a
  // motion event before it.
  self->emit(wev::PointerMoved{e->x * scale, e->y * scale});
  self->emit(wev::Button{e->type == GDK_BUTTON_PRESS, e->button});
  return TRUE;
}

gboolean GtkShellWindow::on_scroll(GtkWidget*, GdkEventScroll* e, gpointer p) {
  auto* self = self_of(p);
  switch (e->direction) {
    case GDK_SCROLL_UP: self->emit(wev::Wheel{1.0, false}); break;
    case GDK_SCROLL_DOWN: self->emit(wev::Wheel{-1.0, false}); break;
    case GDK_SCROLL_SMOOTH: {
      double dx = 0, dy = 0;
      // GDK counts downward scrolling as positive, Wheel counts upward: a dy of 0.5 becomes -0.5.
      // Horizontal movement is ignored.
      if (gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy) && dy != 0) self->emit(wev::Wheel{-dy, false});
      break;
    }
    default: break;
  }
  return TRUE;
}

gboolean GtkShellWindow::on_visibility(GtkWidget*, GdkEventVisibility* e, gpointer p) {
  self_of(p)->emit(wev::Occluded{e->state == GDK_VISIBILITY_FULLY_OBSCURED});
  return FALSE;
}

void GtkShellWindow::on_scale(GObject*, GParamSpec*, gpointer p) { self_of(p)->emit(wev::ScaleChanged{}); }

void GtkShellWindow::on_im_commit(GtkIMContext*, const char* text, gpointer p) {
  if (text) self_of(p)->emit(wev::ImeCommit{text});
}

void GtkShellWindow::on_im_preedit(GtkIMContext* im, gpointer p) {
  gchar* text = nullptr;
  gint cursor = 0;
  gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
  std::string s = text ? text : "";
  g_free(text);
  // The cursor comes in characters; the editor takes byte offsets.
  std::optional<std::pair<std::size_t, std::size_t>> range;
  if (cursor >= 0) {
    // In "жук" a cursor of 2 gives byte 4, as each letter takes two bytes. A cursor past the end
    // is clamped to the length, and the equal pair marks a caret without a selection.
    const char* at = g_utf8_offset_to_pointer(s.c_str(), std::min<glong>(cursor, g_utf8_strlen(s.c_str(), -1)));
    const std::size_t b = std::size_t(at - s.c_str());
    range = std::pair{b, b};
  }
  self_of(p)->emit(wev::ImePreedit{std::move(s), range});
}

}  // namespace qb::shell
