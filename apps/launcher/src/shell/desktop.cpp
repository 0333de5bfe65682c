// The console's log view and the desktop services as the shell's actions and events use them: the
// log copy, the clipboard and showing a folder in the file manager. The desktop's own side of the
// clipboard and the file manager is in gtk_desktop.
#include <limits>
#include <thread>

#include "interface/shell_calls.hpp"
#include "platform/platform.hpp"
#include "shell/game_log.hpp"
#include "shell/gtk_desktop.hpp"
#include "shell/shell.hpp"
#include "util/utf8.hpp"

namespace qb::shell {
namespace fs = std::filesystem;

void read_game_log_for_clipboard(const fs::path& path, std::shared_ptr<AppEventProxy> proxy) {
  auto copy = read_log_for_clipboard(path);
  GameLogCopied result{copy.ok ? Result<std::string>(std::move(copy.text)) : fail(std::move(copy.text)), copy.cut};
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
  if (!w || !put_clipboard_text(w->widget(), utf8_lossy(text))) return fail("Окно буфера обмена недоступно");
  // The process owns the text until it ends; a clipboard manager keeps it after that.
  w->hand_clipboard_to_manager();
  return {};
}

std::string clipboard_text_cap(std::string_view all) {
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

Result<void> show_in_explorer(const fs::path& folder, std::function<void(std::string)> failed) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("Папка недоступна: " + platform::path_display(folder));
  fs::path absolute = fs::absolute(folder, ec).lexically_normal();
  if (ec) return fail(ec.message());
  // "/a/b/" names the folder b; without the trailing separator its parent is "/a", not "/a/b".
  if (absolute.filename().empty() && absolute.has_relative_path()) absolute = absolute.parent_path();
  // Asked without waiting: a file manager that hangs must not hold the window. Either way the folder
  // is seen among its neighbours; nothing goes through a shell.
  open_in_file_manager(absolute, std::move(failed));
  return {};
}

std::function<void(std::string)> report_folder_failure(const AppState& s, std::optional<fs::path> report) {
  return [proxy = s.event_proxy, report = std::move(report)](std::string text) {
    if (proxy) proxy->post(AppEvent(FolderNotShown{report, std::move(text)}));
  };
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
