#include "integration/exit_watcher.hpp"

#include <limits>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "util/async.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/platform.hpp"
#include "storage/records.hpp"
#include "storage/settings.hpp"
#include "util/clock.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::integration {

namespace asio = boost::asio;

std::uint64_t read_playtime(const fs::path& channel_folder) {
  auto text = read_file(channel_folder / "profile/playtime.txt");
  if (!text || !is_valid_utf8(*text)) return 0;
  return storage::parse_unsigned_decimal(trim_white_space(*text), std::numeric_limits<std::uint64_t>::max())
      .value_or(0);
}

void write_playtime(const fs::path& channel_folder, std::uint64_t total) {
  const fs::path temp = channel_folder / fmt::format("playtime-{}.tmp", platform::process_id());
  (void)write_file_atomic(channel_folder / "profile/playtime.txt", fmt::format("{}\n", total), temp);
}

std::vector<fs::path> list_txt_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    // A name that is only ".txt" has no extension.
    if (dot == std::string::npos || dot == 0) continue;
    if (name.substr(dot + 1) == "txt") out.push_back(it->path());
  }
  return out;
}

std::optional<fs::path> newest_by_modified_time(const std::vector<fs::path>& files) {
  std::optional<fs::path> best;
  std::optional<fs::file_time_type> best_time;
  for (const auto& file : files) {
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    const std::optional<fs::file_time_type> t = ec ? std::nullopt : std::optional(time);
    // Later entries win ties; an entry without a time is older than every entry with one.
    if (!best || (t && (!best_time || *t >= *best_time)) || (!t && !best_time)) {
      best = file;
      best_time = t;
    }
  }
  return best;
}

std::optional<fs::path> find_newest_crash_report(const fs::path& tessark_home) {
  const fs::path folder = tessark_home / "crash-reports";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return newest_by_modified_time(list_txt_files(folder));
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const std::uint64_t ns = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  auto with_fraction = [](std::uint64_t whole, std::uint64_t fraction, int digits, std::string_view unit) {
    std::string text = fmt::format("{}", whole);
    if (fraction != 0) {
      std::string f = fmt::format("{:0{}}", fraction, digits);
      while (f.ends_with('0')) f.pop_back();
      text += "." + f;
    }
    return text + std::string(unit);
  };
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "\u00B5s");
  return fmt::format("{}ns", ns);
}

std::string game_exit_message(const Result<platform::ExitStatus>& status, const fs::path& game_log) {
  if (!status) {
    return fmt::format("Ошибка наблюдения за игрой: {}; журнал: {}", status.error(), platform::path_display(game_log));
  }
  if (!status->code) {
    // Ended by a signal: no exit code, and the signal is the one thing known about the cause.
    return fmt::format("Игра завершилась по сигналу {} ({}); причина завершения неизвестна", status->signal,
                       platform::signal_name(status->signal));
  }
  const auto code = static_cast<std::int32_t>(*status->code);
  switch (code) {
    case 0:
      return "Игра завершила работу штатно (код 0)";
    case 1:
    case 101:
      return fmt::format("Игра завершилась с ошибкой (код {})", code);
    case 2:
      return "Игра отклонила параметры запуска (код 2)";
    default:
      return fmt::format("Игра завершилась с кодом {}; причина завершения неизвестна", code);
  }
}

asio::awaitable<void> watch_game_exit(ExitWatch watch) {
  if (!watch.blocking) watch.blocking = default_blocking_executor();
  const auto start = MonotonicClock::now();
  const auto status = co_await watch.game.wait();
  watch.monitor.abort();

  const auto elapsed = MonotonicClock::now() - start;
  const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  const fs::path game_log = watch.run_folder / "game-client.log";
  // The run's records are file work: they go to the pool instead of holding a runtime worker.
  auto record = [status, seconds, game_log, run_folder = watch.run_folder, channel_folder = watch.channel_folder,
                 tessark_home = watch.tessark_home] {
    std::optional<std::int32_t> code;
    if (status && status->code) code = static_cast<std::int32_t>(*status->code);
    storage::write_game_exit_record(run_folder, seconds, code);

    const std::uint64_t before = read_playtime(channel_folder);
    const std::uint64_t total =
        before > std::numeric_limits<std::uint64_t>::max() - seconds ? std::numeric_limits<std::uint64_t>::max()
                                                                     : before + seconds;
    write_playtime(channel_folder, total);

    std::string message = game_exit_message(status, game_log);
    if (status) {
      if (auto report = find_newest_crash_report(tessark_home)) {
        message += fmt::format(" · crash report: {}", platform::path_display(*report));
      }
    }
    return message;
  };
  auto recording = run_blocking(watch.blocking, std::move(record));
  std::string message = co_await std::move(recording);
  watch.bridge.abort();
  // Only this game's id: a game started meanwhile keeps its own.
  watch.running_game.clear_if(watch.pid);

  const std::string line =
      fmt::format("{} pid={} elapsed={} log={} {}\n", unix_time_nanos(), watch.pid,
                  format_elapsed(MonotonicClock::now() - start), platform::path_display(game_log), message);
  auto append = [log = watch.run_folder / "launcher.log", line] {
    (void)platform::write_file(log, line, platform::WriteMode::Append);
    return true;
  };
  auto appending = run_blocking(watch.blocking, std::move(append));
  co_await std::move(appending);
  std::move(watch.events).consume(core::ev::GameExited{std::move(message)});
}

}  // namespace qb::integration
