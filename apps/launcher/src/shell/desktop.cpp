// The console's log view and the desktop services: the clipboard, showing a folder in the file
// manager and the folder picker.
#include <gtk/gtk.h>

#include <limits>
#include <thread>

#include "interface/shell_calls.hpp"
#include "platform/platform.hpp"
#include "shell/game_log.hpp"
#include "shell/shell.hpp"
#include "util/utf8.hpp"

namespace qb::shell {
namespace fs = std::filesystem;

namespace {

// Holds the window's events off while a nested GTK loop runs (a dialog, a clipboard wait), so the
// handler never runs inside the operation that started it.
struct ModalGuard {
  explicit ModalGuard(const AppState& s) : w(gtk_window_of(s)) {
    if (w) w->set_modal_running(true);
  }
  ~ModalGuard() {
    if (w) w->set_modal_running(false);
  }
  GtkShellWindow* w;
};

}  // namespace

void read_game_log_for_clipboard(const fs::path& path, std::shared_ptr<AppEventProxy> proxy) {
  auto copy = read_log_for_clipboard(path);
  GameLogCopied result{copy.ok ? Result<std::string>(std::move(copy.text)) : fail(std::move(copy.text))};
  // A post after the loop has ended is dropped by the proxy itself.
  if (proxy) proxy->post(AppEvent(std::move(result)));
}

void copy_game_log(AppState& s) {
  if (!s.game_log) return;
  s.console_message = "Копирую журнал…";
  auto proxy = s.event_proxy;
  try {
    std::thread([path = *s.game_log, proxy = std::move(proxy)]() mutable {
      read_game_log_for_clipboard(path, std::move(proxy));
    }).detach();
  } catch (const std::system_error&) {
    s.console_message = "Не удалось скопировать журнал: система не запустила поток копирования";
  }
}

Result<void> set_clipboard_text(const AppState& s, std::string_view text) {
  GtkShellWindow* w = gtk_window_of(s);
  if (!w) return fail("Окно буфера обмена недоступно");
  GtkClipboard* clipboard = gtk_widget_get_clipboard(w->widget(), GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fail("Окно буфера обмена недоступно");
  const std::string valid = utf8_lossy(text);
  gtk_clipboard_set_text(clipboard, valid.data(), gint(std::min<std::size_t>(valid.size(), std::numeric_limits<gint>::max())));
  gtk_clipboard_store(clipboard);
  return {};
}

std::optional<std::string> get_clipboard_text(const AppState& s) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return std::nullopt;
  gchar* text = nullptr;
  {
    ModalGuard guard(s);
    text = gtk_clipboard_wait_for_text(clipboard);
  }
  if (!text) return std::nullopt;
  std::string all(text);
  g_free(text);
  // At most 4096 UTF-16 units, up to the first NUL.
  std::string out;
  std::size_t units = 0, pos = 0;
  while (pos < all.size()) {
    const std::size_t start = pos;
    const auto cp = next_code_point(all, pos);
    const char32_t c = cp.value_or(0xFFFD);
    if (c == 0) break;
    const std::size_t n = c > 0xFFFF ? 2 : 1;
    if (units + n > 4096) break;
    units += n;
    if (cp)
      out.append(all, start, pos - start);
    else
      append_utf8(out, 0xFFFD);
  }
  return out;
}

Result<void> show_in_explorer(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("Папка недоступна: " + platform::path_display(folder));
  fs::path absolute = fs::absolute(folder, ec).lexically_normal();
  if (ec) return fail(ec.message());
  // "/a/b/" names the folder b; without the trailing separator its parent is "/a", not "/a/b".
  if (absolute.filename().empty() && absolute.has_relative_path()) absolute = absolute.parent_path();
  // The file manager's ShowItems opens the parent with the folder selected; without one the
  // parent opens through xdg-open, so either way the folder is seen among its neighbours.
  // Neither goes through a shell.
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
      const gchar* uris[] = {uri, nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error);
      g_object_unref(bus);
      if (reply) {
        g_variant_unref(reply);
        g_free(uri);
        return {};
      }
    }
    if (error) g_error_free(error);
    g_free(uri);
  }
  const auto opener = platform::find_program("xdg-open");
  if (!opener) return fail("Проводник не открыл папку: " + platform::path_display(absolute));
  platform::ProcessSpec spec;
  spec.program = *opener;
  spec.arguments = {platform::path_display(absolute.has_relative_path() ? absolute.parent_path() : absolute)};
  auto child = platform::spawn_process(spec);
  if (!child) return fail("Проводник не открыл папку: " + platform::path_display(absolute));
  keep_child(std::move(*child));  // not waited for; reaped once it ends
  return {};
}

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
      result = std::string("Нужна папка на диске");
    }
  }
  g_object_unref(dialog);
  return result;
}

}  // namespace qb::shell

namespace qb::ui {

bool poll_game_log(shell::AppState& s) {
  s.console_polled_at = s.now();
  if (s.screen != Screen::Console || !s.game_log) return false;
  const auto stats = shell::read_log_stats(*s.game_log);
  if (stats && s.log_poll_stats && s.log_poll_stats->size == stats->size && s.log_poll_stats->last_write == stats->modified)
    return false;
  auto text = shell::read_log_tail(*s.game_log);
  if (!text) return false;
  if (stats)
    s.log_poll_stats = shell::LogPollStats{stats->size, stats->modified};
  else
    s.log_poll_stats.reset();
  const bool changed = *text != s.log_text;
  if (changed && s.scroll_offset >= s.max_scroll - 12) s.scroll_offset = std::numeric_limits<double>::max();
  s.log_text = std::move(*text);
  return changed;
}

}  // namespace qb::ui
