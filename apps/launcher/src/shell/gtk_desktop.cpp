// The clipboard, the file manager and the folder picker of the Linux desktop.
#include "shell/gtk_desktop.hpp"

#include <gtk/gtk.h>

#include <limits>
#include <memory>
#include <vector>

#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"

namespace qb::shell {
namespace fs = std::filesystem;

namespace {

using TextDone = std::function<void(std::optional<std::string>)>;

// Holds the window's events off while a nested GTK loop runs (a dialog), so the handler never runs
// inside the operation that started it.
struct ModalGuard {
  explicit ModalGuard(const AppState& s) : w(gtk_window_of(s)) {
    // gtk_window_of may yield no window; the guard then does nothing.
    if (w) w->set_modal_running(true);
  }
  ~ModalGuard() {
    if (w) w->set_modal_running(false);
  }
  GtkShellWindow* w;
};

// One request to the file manager, alive until its last answer.
struct ShowRequest {
  fs::path absolute;
  std::function<void(std::string)> failed;
};

// The fall-back: the folder's parent opens through xdg-open, not waited for (reaped once it ends).
void open_parent_with_xdg_open(const ShowRequest& request) {
  const auto opener = platform::find_program("xdg-open");
  const std::string shown = platform::path_display(request.absolute);
  if (!opener) return request.failed("Проводник не открыл папку: " + shown);
  platform::ProcessSpec spec;
  spec.program = *opener;
  // For "/srv/mods" this opens "/srv"; the root has no relative part and is opened as it is.
  spec.arguments = {platform::path_display(request.absolute.has_relative_path() ? request.absolute.parent_path()
                                                                                 : request.absolute)};
  auto child = platform::spawn_process(spec);
  if (!child) return request.failed("Проводник не открыл папку: " + shown);
  keep_child(std::move(*child));
}

// The last holder of the request. A reply of any content counts as shown; an error, such as no
// file manager on the bus or no answer within 3000 ms, leads to xdg-open. The unique_ptr frees the
// request either way.
void on_show_items_reply(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  if (error) g_error_free(error);
  open_parent_with_xdg_open(*request);
}

// Takes the request back from open_in_file_manager. Each early return falls back to xdg-open and
// frees the request here; the D-Bus call hands it on instead.
void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    if (error) g_error_free(error);
    open_parent_with_xdg_open(*request);
    return;
  }
  gchar* uri = g_filename_to_uri(request->absolute.c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_unref(bus);
    open_parent_with_xdg_open(*request);
    return;
  }
  // In the call below, release() gives the request to the reply handler. NO_AUTO_START makes the
  // call fail, and so reach the fall-back, when no running program owns the name.
  const gchar* uris[] = {uri, nullptr};
  // The file manager's ShowItems opens the parent with the folder selected.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, on_show_items_reply, request.release());
  // The variant holds its own copy of the string and the pending call its own reference to the
  // connection, so both can go before the reply comes.
  g_free(uri);
  g_object_unref(bus);
}

}  // namespace

// The callback moves to the heap because the answer may come after this function has returned; the
// GTK handler below owns and deletes it. Without a clipboard, done runs at once, inside this call.
void get_clipboard_text(TextDone done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return done(std::nullopt);
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<TextDone> answer(static_cast<TextDone*>(data));
        (*answer)(text ? std::optional<std::string>(clipboard_text_cap(text)) : std::nullopt);
      },
      new TextDone(std::move(done)));
}

bool put_clipboard_text(GtkWidget* widget, std::string_view text) {
  GtkClipboard* clipboard = widget ? gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD) : nullptr;
  if (!clipboard) return false;
  // A string_view need not end in NUL, so the length is passed. It is capped at the largest gint,
  // as the cast could otherwise turn negative, and GTK reads -1 as "up to the NUL".
  gtk_clipboard_set_text(clipboard, text.data(), gint(std::min<std::size_t>(text.size(), std::numeric_limits<gint>::max())));
  return true;
}

bool offer_clipboard_to_manager(GtkWidget* widget) {
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  GdkDisplay* display = widget ? gtk_widget_get_display(widget) : nullptr;
  if (!window || !display || !gdk_display_supports_clipboard_persistence(display)) return false;
  // The text forms the clipboard offers; the manager copies them and answers this window.
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
  std::vector<GdkAtom> targets;
  for (gint i = 0; i < count; ++i) targets.push_back(gdk_atom_intern(entries[i].target, FALSE));
  // Sends the request and returns; the manager's answer reaches
  // GtkShellWindow::on_selection_notify.
  gdk_display_store_clipboard(display, window, GDK_CURRENT_TIME, targets.data(), gint(targets.size()));
  gtk_target_table_free(entries, count);
  gtk_target_list_unref(list);
  return true;
}

void open_in_file_manager(const fs::path& absolute, std::function<void(std::string)> failed) {
  // From here the callbacks own the request: on_session_bus, then on_show_items_reply if the call
  // was made. Whichever comes last deletes it.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new ShowRequest{absolute, std::move(failed)});
}

// Blocks in a nested loop until the dialog closes, and returns the chosen path, FolderCancelled or
// an error text.
FolderChoice pick_folder(AppState& s) {
  GtkShellWindow* w = gtk_window_of(s);
  if (!w) return std::string("Не удалось открыть выбор папки");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Выберите папку для файлов Minecraft и настроек Quillbrook", GTK_WINDOW(w->widget()),
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Выбрать", "_Отмена");  // Russian whatever the desktop's language
  if (!dialog) return std::string("Не удалось открыть системный выбор папки");
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gint response = GTK_RESPONSE_CANCEL;
  {
    // The inner scope ends the guard as soon as the dialog has closed, before its answer is read.
    ModalGuard guard(s);
    response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  }
  FolderChoice result = FolderCancelled{};
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) {
      result = fs::path(name);
      g_free(name);
    } else {
      // Accepted, but the choice has no local path.
      result = std::string("Нужна папка на диске");
    }
  }
  g_object_unref(dialog);
  return result;
}

}  // namespace qb::shell
