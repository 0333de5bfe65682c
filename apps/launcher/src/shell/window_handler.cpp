// The window's event handler: creating the window, its events, the deadlines checked before each
// wait, and what the loop finishes when it exits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "interface/renderer.hpp"
#include "interface/shell_calls.hpp"
#include "interface/text_field.hpp"
#include "interface/input.hpp"
#include "interface/screens.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "storage/event_log.hpp"

namespace qb::shell {
namespace {

using namespace std::chrono_literals;
using ui::AnimationKind;

// Gates the polling, the redraw ticks and the surface release in about_to_wait. A covered window
// counts as not shown here, unlike in is_window_shown. The null test comes before is_minimized, so
// this can be asked before create_window has run.
bool window_not_shown(const AppState& s) {
  return s.hidden || s.minimised || s.occluded || !s.window || s.window->is_minimized();
}

// Swaps each drawing cache for an empty one so its memory goes back while nobody sees the window.
// The pressed control goes with the hit regions, and the dirty flag marks the content for drawing
// anew at the next frame.
void release_surfaces(AppState& s) {
  s.surfaces_release_at.reset();
  s.draw_list = graphics::DrawList{};
  s.renderer = ui::FrameRenderer{};
  s.transition.reset();
  s.text_layouts = graphics::TextLayoutCache{};
  s.hit_regions.clear();
  // clear() alone keeps the vector's capacity; this asks for that memory back too.
  s.hit_regions.shrink_to_fit();
  s.pressed_control = ui::ControlId::none();
  s.dirty = true;
}

void update_window_size(AppState& s) {
  const auto size = s.window->inner_size();
  s.window_width = size.width;
  s.window_height = size.height;
}

}  // namespace

// Empty entries are skipped, and an empty result means that nothing is due. With one entry empty,
// one 450 ms ahead and one 16 ms ahead, the 16 ms one is returned. A deadline already past is
// returned as it is.
std::optional<Instant> next_wakeup(std::initializer_list<std::optional<Instant>> deadlines) {
  std::optional<Instant> earliest;
  for (const auto& d : deadlines) {
    if (d && (!earliest || *d < *earliest)) earliest = d;
  }
  return earliest;
}

// Does nothing once a window exists, so a repeated Resumed event is harmless. The order matters:
// the window is stored and measured before the tray, animation, shape and first frame are set up,
// and only then is it shown.
void create_window(AppState& s, EventLoop& loop) {
  if (s.window) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, 0, 0) : nullptr;
  GdkRectangle area{0, 0, 0, 0};
  double scale = 1.0;
  if (monitor) {
    gdk_monitor_get_geometry(monitor, &area);
    scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  }
  // GDK gives the monitor in logical pixels already; the rules work in physical ones.
  const double mon_w = area.width * scale, mon_h = area.height * scale;
  const double pref_w = s.console_mode ? 900 : 1200, pref_h = s.console_mode ? 580 : 710;
  // The preferred size, cut to the monitor less a margin but never below the 660 by 440 minimum
  // set further down. At scale 1, a 1920x1080 monitor gives the launcher its full 1200x710, while
  // a 1024x600 one gives 976x530.
  double log_w = std::min(pref_w, std::max(mon_w / scale - 48, 660.0));
  double log_h = std::min(pref_h, std::max(mon_h / scale - 70, 440.0));
  // Without a monitor the area is all zeros and the lines above would settle on the 660x440
  // minimum; the preferred size is used instead.
  if (!std::isfinite(log_w) || !std::isfinite(log_h) || area.width <= 0 || area.height <= 0) {
    log_w = pref_w;
    log_h = pref_h;
  }
  const double phys_w = std::round(log_w * scale), phys_h = std::round(log_h * scale);
  // Centres the window on the monitor. A monitor 3840 physical pixels wide at scale 2 gives a 2400
  // wide launcher an offset of 720, which is passed on as 360 logical. The lower bound of zero
  // keeps a window larger than its monitor at the monitor's top left corner.
  const double pos_x = area.x * scale + std::floor(std::max(0.0, mon_w - phys_w) / 2);
  const double pos_y = area.y * scale + std::floor(std::max(0.0, mon_h - phys_h) / 2);

  WindowAttributes a;
  a.title = std::string(s.console_mode ? kConsoleTitle : s.install_screen ? kInstallTitle : kLauncherTitle);
  a.x = int(pos_x / scale);
  a.y = int(pos_y / scale);
  a.width = int(log_w);
  a.height = int(log_h);
  a.resizable = s.console_mode;
  a.min_width = 660;
  a.min_height = 440;
  a.activate = !s.console_background;
  a.icon = s.logo_image ? s.logo_image->surface() : nullptr;
  auto window = std::make_shared<GtkShellWindow>(
      a, [&s, &loop](WindowEvent event) { handle_app_event(s, LoopEvent(std::move(event)), loop); });
  // Edge snapping for the launcher window, a plain move for the console window.
  window->install_window_shape(!s.console_mode);
  // handle_window_event drops whatever arrives before this assignment, and the calls below read
  // s.window, so it has to come first.
  s.window = window;
  update_window_size(s);
  // A window that still reports a zero size is taken to have the size computed above, so the first
  // frame has real dimensions to work with.
  s.window_width = s.window_width ? s.window_width : std::uint32_t(phys_w);
  s.window_height = s.window_height ? s.window_height : std::uint32_t(phys_h);

  update_tray_icon(s);
  start_appear_animation(s);
  ui::sync_window_region(s);
  // The first frame, with the appear animation's shape, is in place before the window is mapped:
  // the window manager takes the shape it finds at mapping time, and a window mapped unshaped
  // shows its whole rectangle black until the manager catches up with the first shape change.
  ui::render_frame(s);
  window->set_visible(true);
  if (!s.console_mode && services().spawn_core) {
    // The old sender is let go before its replacement is made, so this state does not hold two at
    // once.
    s.core_sender.reset();
    s.core_sender = services().spawn_core(std::make_shared<CoreEventProxy>(s.event_proxy));
  }
  check_update_timer(s);
  request_redraw(s);
}

// The single entry point for loop events, window events included, since the window's callback
// leads here too. Only AboutToWait gives back a deadline; the other events return none.
std::optional<Instant> handle_app_event(AppState& s, LoopEvent event, EventLoop& loop) {
  return std::visit(Overloaded{
                        [&](loop_event::Resumed&) -> std::optional<Instant> {
                          create_window(s, loop);
                          return std::nullopt;
                        },
                        [&](WindowEvent& e) -> std::optional<Instant> {
                          handle_window_event(s, e, loop);
                          return std::nullopt;
                        },
                        [&](AppEvent& e) -> std::optional<Instant> {
                          handle_app_user_event(s, std::move(e), loop);
                          return std::nullopt;
                        },
                        [&](loop_event::AboutToWait&) { return about_to_wait(s, loop); },
                        [&](loop_event::Exiting&) -> std::optional<Instant> {
                          loop_exiting(s);
                          return std::nullopt;
                        },
                    },
                    event);
}

void handle_window_event(AppState& s, const WindowEvent& event, EventLoop& loop) {
  if (!s.window) return;
  // While a paste waits for the clipboard, what is typed waits behind it.
  if (s.paste && is_typing(event)) {
    // Held in order of arrival. The event comes by const reference, so a copy is kept.
    s.paste->held.push_back(event);
    return;
  }
  GtkShellWindow* w = gtk_window_of(s);
  std::visit(
      Overloaded{
          [&](const wev::Resized&) {
            const auto size = s.window->inner_size();
            if (s.window->is_minimized()) {
              // When the minimise animation led here, it has already set s.minimised and prepared
              // the restore frame; the test keeps that from being done twice.
              if (!s.minimised) ui::prepare_restore_frame(s);
              s.minimised = true;
              s.transition.reset();
            } else {
              // The first real size after a minimise is the restore. A zero size does not count,
              // nor does a window hidden to the tray, which comes back through
              // bring_window_to_front.
              if (size.width != 0 && size.height != 0 && s.minimised && !s.hidden) {
                s.minimised = false;
                s.occluded = false;
                s.applied_region.reset();
                start_appear_animation(s);
              }
              const bool max = w && w->is_maximized();
              if (max != s.maximised) {
                s.maximised = max;
                start_appear_animation(s);
              }
            }
            // Tested only after the minimise and maximise states are settled, because those can
            // change while the size stays the same.
            if (size.width == s.window_width && size.height == s.window_height) return;
            s.window_width = size.width;
            s.window_height = size.height;
            s.dirty = true;
            ui::sync_window_region(s);
            if (!s.console_mode && !s.animation)
              ui::render_frame(s);
            else
              s.window->request_redraw();
          },
          [&](const wev::CloseRequested&) { start_close_animation(s); },
          [&](const wev::Focused& e) {
            if (e.focused) {
              // Focus may report a restore before the resize does. Whichever event comes first
              // clears s.minimised, so the other does not start the appear animation again.
              if (s.minimised) {
                s.minimised = false;
                s.occluded = false;
                start_appear_animation(s);
              }
            } else {
              ui::reset_input_state(s);
            }
          },
          [&](const wev::Key& e) { handle_key(s, e); },
          [&](const wev::Modifiers& e) {
            s.shift_down = e.shift;
            s.command_down = e.command;
            s.alt_down = e.alt;
          },
          [&](const wev::PointerMoved& e) {
            // The hit test runs before and after the pointer fields change, and plain hovering
            // asks for a redraw only when the control under the pointer differs.
            const auto old = ui::hit_test(s);
            s.pointer_inside = true;
            s.pointer_x = float(e.x);
            s.pointer_y = float(e.y);
            ui::drag_memory_slider(s);
            // Dragging inside the pressed address field redraws on each move, as the control under
            // the pointer need not change while the caret does.
            if (s.pressed_control.is(ui::InterfaceAction::FocusServerAddress) && s.editing) {
              ui::place_caret_by_pointer(s, true);
              request_redraw(s);
            }
            ui::drag_scrollbar(s);
            const auto now = ui::hit_test(s);
            if (!(old == now)) {
              ui::update_hover_cursor(s);
              request_redraw(s);
            }
          },
          [&](const wev::PointerLeft&) {
            // Taken while the pointer still counts as inside; once the flag is cleared, the
            // control being left could no longer be told.
            const auto old = ui::hit_test(s);
            s.pointer_inside = false;
            if (!old.is_none()) {
              ui::update_hover_cursor(s);
              request_redraw(s);
            }
          },
          [&](const wev::Wheel& e) {
            // Pixel deltas are scaled down to logical units, and wheel steps count 46 units each.
            // From offset 100 with a maximum of 300, a step of -1 leads to 146, and a step of +3
            // stops at 0.
            const double delta = e.pixels ? e.dy / s.scale_factor() : e.dy * 46.0;
            // The inner max keeps the upper bound from falling below zero, since std::clamp is
            // undefined when its bounds are reversed.
            const double next = std::clamp(s.scroll_offset - delta, 0.0, std::max(0.0, s.max_scroll));
            if (next != s.scroll_offset) {
              s.scroll_offset = next;
              request_redraw(s);
            }
          },
          [&](const wev::Button& e) {
            if (e.button != GDK_BUTTON_PRIMARY) return;
            // Releases are handled even during an animation, so a press made before it still gets
            // its end; new presses are ignored until it is over.
            if (!e.pressed) {
              ui::complete_click(s);
            } else if (!s.animation) {
              // The window's own drag and resize areas get the press only when no control took it.
              if (!ui::handle_pointer_press(s)) ui::handle_chrome_press(s);
            }
          },
          [&](const wev::ScaleChanged&) {
            s.transition.reset();
            request_redraw(s);
          },
          [&](const wev::Occluded& e) {
            s.occluded = e.occluded;
            if (!e.occluded) {
              if (!s.window->is_minimized()) {
                // The flag is read before the next line clears it: only a window coming back from
                // a minimise appears with the animation, not one that was merely covered.
                if (s.minimised) start_appear_animation(s);
                s.minimised = false;
              }
              request_redraw(s);
            }
          },
          [&](const wev::RedrawRequested&) { ui::render_frame(s); },
          [&](const wev::ImePreedit&) { handle_ime(s, event); },
          [&](const wev::ImeCommit&) { handle_ime(s, event); },
          [&](const wev::ImeDisabled&) { handle_ime(s, event); },
          [&](const wev::ClipboardText& e) {
            // An answer that comes after its paste gave up is dropped.
            if (s.paste && s.paste->id == e.id) finish_paste(s, e.text, loop);
          },
      },
      event);
}

// Runs before each wait: it first does what is due, then works out the next wake-up from the state
// this leaves. The steps compare against one reading of the clock. A new timed step needs its
// deadline in the list at the end, or the loop may sleep past it.
std::optional<Instant> about_to_wait(AppState& s, EventLoop& loop) {
  const Instant now = s.now();
  reap_children();
  if (s.console_process) s.console_process->child->reap();
  // A paste whose clipboard owner has not answered in time pastes nothing; what was typed follows.
  if (s.paste && now >= s.paste->deadline) finish_paste(s, std::nullopt, loop);
  // 1. The delayed settings save.
  if (s.settings_save_at && now >= *s.settings_save_at) {
    ui::commit_settings(s);
    request_redraw(s);
  }
  // 2. The automatic launcher update.
  check_update_timer(s);
  // 3. An overlay line at most once a second.
  if (s.overlay_message && now >= s.overlay_next_at) {
    s.status_text = std::move(*s.overlay_message);
    s.overlay_message.reset();
    // A message shown at 10.0 s moves the next slot to 11.0 s, so one that arrives at 10.3 s stays
    // in overlay_message until then.
    s.overlay_next_at = now + 1s;
    request_redraw(s);
  }
  // 4. The launch progress after the game is ready, then the hide to the tray.
  if (s.ready_hide_at && now >= *s.ready_hide_at) {
    s.ready_hide_at.reset();
    s.launch_progress.reset();
    // Hiding needs a tray icon that is really there, since the user brings the window back through
    // it.
    if (s.applied_settings.hide_to_tray && s.tray_icon_shown && !s.hidden) {
      if (s.minimised) {
        // A minimised window has nothing to animate, so it is hidden at once.
        hide_window_now(s);
      } else if (!runs_other_than_appear(s)) {
        start_animation(s, AnimationKind::HideToTray);
      }
    }
    request_redraw(s);
  }
  // 5. The end of a window animation.
  if (s.animation) {
    // An animation started earlier in this same pass has a start later than now; it counts as zero
    // elapsed instead of a negative time.
    const auto elapsed = now > s.animation->start ? now - s.animation->start : Instant::duration::zero();
    if (elapsed >= s.animation->duration) {
      // Copied out because the reset destroys the animation that holds it.
      const AnimationKind kind = s.animation->kind;
      s.animation.reset();
      GtkShellWindow* w = gtk_window_of(s);
      switch (kind) {
        case AnimationKind::Appear:
          ui::sync_window_region(s);
          request_redraw(s);
          break;
        case AnimationKind::Minimize:
          // The restore shows the appear animation's first step before the animation runs again.
          ui::prepare_restore_frame(s);
          // Set before minimize(), so the resize event that follows finds the state already
          // recorded.
          s.minimised = true;
          if (w) w->minimize();
          break;
        case AnimationKind::HideToTray:
          hide_window_now(s);
          ui::sync_window_region(s);
          break;
        case AnimationKind::ExitApp:
          // No deadline is needed any more; loop_exiting does the remaining work.
          loop.exit();
          return std::nullopt;
      }
    }
  }
  // 6./7. Surfaces freed 3 s after the window stops being shown.
  const bool not_shown = window_not_shown(s);
  if (!not_shown || !s.renderer.has_context()) {
    s.surfaces_release_at.reset();
  } else if (!s.surfaces_release_at) {
    s.surfaces_release_at = now + 3s;
  } else if (now >= *s.surfaces_release_at) {
    release_surfaces(s);
  }
  // 8. The screen fade ends 220 ms after it started.
  if (s.transition && s.transition->start && now - *s.transition->start >= 220ms) {
    s.transition.reset();
    if (s.window) s.window->request_redraw();
  }
  // 9. The console log poll.
  if (!not_shown && s.screen == ui::Screen::Console && now - s.console_polled_at >= 450ms) {
    if (ui::poll_game_log(s)) request_redraw(s);
  }
  // 10. The periodic redraw: only while something moves on a shown window.
  if (not_shown || (!s.animation && !s.transition && !s.launch_progress)) {
    s.redraw_tick_at.reset();
  } else if (!s.redraw_tick_at || now >= *s.redraw_tick_at) {
    if (s.animation) {
      s.redraw_tick_at = now + 16ms;
      // The step's shape goes ahead of its paint, which may only cover the shape it finds.
      ui::prepare_animation_region(s);
    } else {
      s.redraw_tick_at = now + 33ms;
      // Here either a fade or the launch progress is running. Only the progress without a fade
      // marks the content as changed.
      if (!s.transition) s.dirty = true;
    }
    if (s.window) s.window->request_redraw();
  }
  // 11. The next wake-up.
  const std::optional<Instant> console_poll =
      (!not_shown && s.screen == ui::Screen::Console) ? std::optional<Instant>(s.console_polled_at + 450ms) : std::nullopt;
  // Listed separately from the redraw tick because a window that is not shown gets no ticks, yet
  // its animation must still end on time.
  const std::optional<Instant> animation_end =
      s.animation ? std::optional<Instant>(s.animation->start +
                                           std::chrono::duration_cast<Instant::duration>(s.animation->duration))
                  : std::nullopt;
  // The update check and the overlay line are listed only while they wait for something. Otherwise
  // a time already past would wake the loop again and again.
  return next_wakeup({s.settings_save_at, console_poll, s.ready_hide_at, s.surfaces_release_at, s.redraw_tick_at,
                      animation_end, update_check_waits(s) ? s.update_check_at : std::nullopt,
                      s.overlay_message ? std::optional<Instant>(s.overlay_next_at) : std::nullopt,
                      s.paste ? std::optional<Instant>(s.paste->deadline) : std::nullopt});
}

void loop_exiting(AppState& s) {
  // No further pass will reach the delayed save, so a pending one is written now.
  if (s.settings_save_at) ui::commit_settings(s);
  if (s.tray) remove_tray_icon(s.tray);
  // A copy made just before the end may still be on its way to the clipboard manager.
  if (GtkShellWindow* w = gtk_window_of(s)) w->finish_clipboard_handoff(std::chrono::milliseconds(500));
}

}  // namespace qb::shell
