#include "shell/tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "graphics/embedded_images.hpp"
#include "graphics/png_decode.hpp"

// GtkStatusIcon is GTK 3's only XEmbed tray client; it is deprecated in favour of nothing on X11.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace qb::shell {
namespace {

void post(TrayIcon* tray, TrayEvent event) {
  if (tray && tray->proxy) tray->proxy->post(AppEvent(event));
}

void on_activate(GtkStatusIcon*, gpointer p) { tray_window_proc(*static_cast<TrayIcon*>(p), TrayNotification::Activated); }

void on_popup(GtkStatusIcon*, guint, guint, gpointer p) {
  tray_window_proc(*static_cast<TrayIcon*>(p), TrayNotification::MenuAsked);
}

void on_embedded(GObject*, GParamSpec*, gpointer p) {
  tray_window_proc(*static_cast<TrayIcon*>(p), TrayNotification::EmbeddingChanged);
}

// Whether a system tray host owns the tray selection of the default screen.
bool tray_host_running() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const int screen = DefaultScreen(x);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

GdkPixbuf* logo_pixbuf() {
  const auto png = graphics::embedded_logo_png();
  auto image = graphics::decode_png_rgba(png, false);
  if (!image) return nullptr;
  auto* bytes = g_bytes_new(image->pixels.data(), image->pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image->width),
                                                int(image->height), int(image->width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

void drop_icon(TrayIcon& tray) {
  if (!tray.icon) return;
  g_signal_handlers_disconnect_by_data(tray.icon, &tray);
  gtk_status_icon_set_visible(tray.icon, FALSE);
  g_object_unref(tray.icon);
  tray.icon = nullptr;
}

}  // namespace

void tray_window_proc(TrayIcon& tray, TrayNotification notification) {
  switch (notification) {
    case TrayNotification::Activated: return post(&tray, TrayEvent::TrayToggle);
    case TrayNotification::MenuAsked: return post(&tray, TrayEvent::TrayMenu);
    case TrayNotification::EmbeddingChanged: break;
  }
  // The icon leaving its tray (the host ended) and docking again into a new host both mean the tray
  // was re-created under the launcher: on the loss the re-add is refused (no host yet), so a hidden
  // window comes forward; on the new docking the re-add succeeds and the icon counts as shown again.
  // GTK docks a visible icon into a new host by itself, so that docking is not the first one.
  const bool embedded = tray.icon && gtk_status_icon_is_embedded(tray.icon);
  if (embedded == tray.was_embedded) return;
  tray.was_embedded = embedded;
  if (!tray.shown && !tray.lost) return;  // taken away by the launcher itself
  if (embedded && !tray.lost) return;     // the first docking after the icon was added
  tray.lost = !embedded;
  post(&tray, TrayEvent::TaskbarRestarted);
}

TrayIcon::~TrayIcon() {
  drop_icon(*this);
  if (picture) g_object_unref(picture);
}

std::shared_ptr<TrayIcon> create_tray_window(std::shared_ptr<AppEventProxy> proxy) {
  GdkPixbuf* pixbuf = logo_pixbuf();
  if (!pixbuf) return nullptr;
  auto tray = std::make_shared<TrayIcon>();
  tray->proxy = std::move(proxy);
  tray->picture = pixbuf;
  return tray;
}

bool set_tray_icon_shown(TrayIcon& tray, bool shown) {
  if (shown == tray.shown) return true;
  if (shown) {
    // No tray host: the icon is refused, as a failed add would be.
    if (!tray_host_running()) return false;
    if (!tray.icon) {
      // Made visible from the start, with its title (the tray's name for it) and tooltip; its
      // window class is the program's. The icon docks into the tray by itself.
      tray.icon = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "pixbuf", tray.picture, "title", "Quillbrook",
                                               "tooltip-text", "Quillbrook", nullptr));
      if (!tray.icon) return false;
      tray.was_embedded = false;
      g_signal_connect(tray.icon, "activate", G_CALLBACK(on_activate), &tray);
      g_signal_connect(tray.icon, "popup-menu", G_CALLBACK(on_popup), &tray);
      g_signal_connect(tray.icon, "notify::embedded", G_CALLBACK(on_embedded), &tray);
    } else {
      // Re-shown after a loss, the icon may have docked already: what follows is measured from here.
      tray.was_embedded = gtk_status_icon_is_embedded(tray.icon);
    }
    tray.lost = false;
  } else {
    // Recorded first: the icon leaves its tray as it goes, and that is no tray restart.
    tray.shown = false;
    tray.lost = false;
    drop_icon(tray);
  }
  tray.shown = shown;
  return true;
}

namespace {

void add_item(GtkWidget* menu, TrayIcon& tray, const char* label, TrayEvent event) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_object_set_data(G_OBJECT(item), "qb-event", GINT_TO_POINTER(int(event)));
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer p) {
                     auto* t = static_cast<TrayIcon*>(p);
                     post(t, TrayEvent(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(i), "qb-event"))));
                   }),
                   &tray);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

}  // namespace

std::optional<TrayEvent> show_tray_menu(TrayIcon& tray, bool window_shown) {
  // GTK menus are modeless: the chosen item arrives later as its own Tray event, the same as a
  // choice returned at once would be handled; a dismissed menu posts nothing.
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return std::nullopt;
  add_item(menu, tray, tray_toggle_label(window_shown), TrayEvent::TrayToggle);
  add_item(menu, tray, "Выйти", TrayEvent::TrayExit);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                     // Destroyed after the activated item's signal has run.
                     g_idle_add([](gpointer w) -> gboolean {
                       gtk_widget_destroy(GTK_WIDGET(w));
                       return G_SOURCE_REMOVE;
                     }, m);
                   }),
                   nullptr);
  gtk_widget_show_all(menu);
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, tray.icon ? gtk_status_icon_position_menu : nullptr, tray.icon, 0,
                 gtk_get_current_event_time());
  return std::nullopt;
}

void remove_tray_icon(std::shared_ptr<TrayIcon>& tray) {
  if (!tray) return;
  if (tray->shown) set_tray_icon_shown(*tray, false);
  tray.reset();
}

}  // namespace qb::shell
