#pragma once
// The tray icon: a GtkStatusIcon in the desktop's XEmbed tray, its menu, and its notifications as
// Tray AppEvents. Where no tray host runs, the icon counts as refused.
#include <cstdint>
#include <memory>
#include <optional>

#include "app_state/app_event.hpp"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GdkPixbuf GdkPixbuf;

namespace qb::shell {

// The tray's record: the notification icon exists only while it is shown (GTK's tray icon made
// visible after its creation docks in a race with its tray and upsets GDK), and its picture.
struct TrayIcon {
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();  // remove_tray_icon

  std::shared_ptr<AppEventProxy> proxy;
  GdkPixbuf* picture = nullptr;
  GtkStatusIcon* icon = nullptr;
  bool shown = false;
  bool was_embedded = false;
  bool lost = false;  // it left its tray (the host ended) since it was last shown
};

// What the tray icon reports, as GTK signals it.
enum class TrayNotification : std::uint8_t { Activated, MenuAsked, EmbeddingChanged };
// Turns a notification of the icon into its Tray event (posted through the tray's proxy), or none.
void tray_window_proc(TrayIcon& tray, TrayNotification notification);

std::shared_ptr<TrayIcon> create_tray_window(std::shared_ptr<AppEventProxy> proxy);
// Whether the requested state now holds; showing fails while no tray host embeds the icon.
bool set_tray_icon_shown(TrayIcon& tray, bool shown);
// The menu at the pointer; the chosen item's event, or none when it was dismissed.
std::optional<TrayEvent> show_tray_menu(TrayIcon& tray, bool window_shown);
void remove_tray_icon(std::shared_ptr<TrayIcon>& tray);

// The menu's first item for the window's state.
inline const char* tray_toggle_label(bool window_shown) { return window_shown ? "Скрыть" : "Открыть"; }

}  // namespace qb::shell
