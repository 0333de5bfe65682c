#pragma once
// The tray icon: a GtkStatusIcon in the desktop's XEmbed tray, its menu, and its notifications as
// Tray AppEvents. Where no tray host runs, the icon counts as refused.
#include <memory>
#include <optional>

#include "app_state/app_event.hpp"

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace qb::shell {

struct TrayIcon {
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();  // remove_tray_icon

  std::shared_ptr<AppEventProxy> proxy;
  GtkStatusIcon* icon = nullptr;
  bool shown = false;
  bool was_embedded = false;
  bool lost = false;  // it left its tray (the host ended) since it was last shown
};

std::shared_ptr<TrayIcon> create_tray_window(std::shared_ptr<AppEventProxy> proxy);
// Whether the requested state now holds; showing fails while no tray host embeds the icon.
bool set_tray_icon_shown(TrayIcon& tray, bool shown);
// The menu at the pointer; the chosen item's event, or none when it was dismissed.
std::optional<TrayEvent> show_tray_menu(TrayIcon& tray, bool window_shown);
void remove_tray_icon(std::shared_ptr<TrayIcon>& tray);

// The menu's first item for the window's state.
inline const char* tray_toggle_label(bool window_shown) { return window_shown ? "Скрыть" : "Открыть"; }

}  // namespace qb::shell
