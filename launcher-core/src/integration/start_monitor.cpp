#include "integration/start_monitor.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "game_window/game_window.hpp"
#include "util/async.hpp"
#include "platform/platform.hpp"
#include "util/clock.hpp"

namespace qb::integration {

namespace asio = boost::asio;

namespace {

// The log, read with ordinary shared access through a buffer of 8192 bytes.
class LogTail {
 public:
  // A pipe in the log's place must not hold a pool thread: only a regular file is opened.
  explicit LogTail(const std::filesystem::path& path) : file_(platform::open_regular_file_stream(path)) {}
  ~LogTail() {
    if (file_) std::fclose(file_);
  }
  LogTail(const LogTail&) = delete;
  LogTail& operator=(const LogTail&) = delete;
  [[nodiscard]] bool is_open() const { return file_ != nullptr; }

  // What the file holds now, cut into pieces each up to and including its LF (the last one may be
  // unfinished), at most one buffer's worth; empty at its end for now; none on a read error. A burst
  // of short lines comes back in one call, not one call per line.
  std::optional<std::vector<std::string>> read_pieces() {
    std::clearerr(file_);
    const std::size_t got = std::fread(buffer_, 1, sizeof buffer_, file_);
    if (got == 0 && std::ferror(file_)) return std::nullopt;
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos < got) {
      std::size_t stop = pos;
      while (stop < got && buffer_[stop] != '\n') ++stop;
      if (stop < got) ++stop;
      pieces.emplace_back(buffer_ + pos, stop - pos);
      pos = stop;
    }
    return pieces;
  }

 private:
  std::FILE* file_;
  char buffer_[8192];
};

bool bring_game_forward(std::uint32_t pid) {
  game_window::GameWindowFilter filter;
  filter.pid_filter = true;
  filter.wanted_process_id = pid;
  filter = game_window::enumerate_game_windows(std::move(filter));
  return filter.found && game_window::bring_window_forward(filter.window);
}

}  // namespace

std::vector<const StartMarker*> stages_of_line(std::string_view line, std::uint8_t& current) {
  std::vector<const StartMarker*> out;
  for (const auto& m : kStartMarkers) {
    if (m.percent <= current) continue;
    if (line.find(m.marker) != std::string_view::npos) {
      current = m.percent;
      out.push_back(&m);
      if (m.percent == 100) break;
    }
  }
  return out;
}

asio::awaitable<void> monitor_game_start(std::filesystem::path log, std::uint32_t pid, BroadcastSender outgoing,
                                         core::EventSink events, StartMonitorConfig config) {
  if (!config.blocking) config.blocking = default_blocking_executor();
  if (!config.bring_forward) config.bring_forward = bring_game_forward;
  const auto pool = config.blocking;
  // (Every awaited operation is made before its co_await: g++ 12 destroys temporaries of a co_await
  // expression twice.)
  auto opening = run_blocking(pool, [log] { return std::make_shared<LogTail>(log); });
  const auto tail = co_await std::move(opening);
  const auto focus_once = [bring = config.bring_forward, pid] { return bring(pid); };
  const auto read_once = [tail] { return tail->read_pieces(); };
  if (!tail->is_open()) {
    events(core::ev::StartUnconfirmed{});
    co_return;
  }
  std::uint8_t current = 30;
  events(core::ev::StartStageReached{std::string(kFirstStageLabel), 30});
  const auto opened = MonotonicClock::now();
  const auto deadline = opened + config.first_frame_limit;
  bool focused = false;
  auto next_attempt = opened;
  std::string pending;
  asio::steady_timer idle(co_await asio::this_coro::executor);

  for (;;) {
    if (co_await task_aborted()) co_return;
    if (MonotonicClock::now() >= deadline) break;
    if (!focused && MonotonicClock::now() >= next_attempt) {
      auto attempt = run_blocking(pool, focus_once);
      focused = co_await std::move(attempt);
      next_attempt = MonotonicClock::now() + config.focus_interval;
    }
    auto reading = run_blocking(pool, read_once);
    auto pieces = co_await std::move(reading);
    // A stop asked for while the pool worked takes effect here, before anything more is reported.
    if (co_await task_aborted()) co_return;
    if (!pieces) break;
    if (pieces->empty()) {
      idle.expires_after(config.idle_wait);
      const auto waited = co_await idle.async_wait(asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(waited)) co_return;  // aborted
      continue;
    }
    bool first_frame = false;
    for (const std::string& piece : *pieces) {
      pending += piece;
      if (pending.ends_with('\n')) {
        for (const StartMarker* stage : stages_of_line(pending, current)) {
          events(core::ev::StartStageReached{std::string(stage->label), stage->percent});
          if (stage->percent == 100) first_frame = true;
        }
        pending.clear();
        if (first_frame) break;
      } else if (pending.size() > config.longest_unfinished_line) {
        pending.clear();
      }
    }
    if (first_frame) {
      if (!focused) {
        auto attempt = run_blocking(pool, focus_once);
        focused = co_await std::move(attempt);
        if (co_await task_aborted()) co_return;
      }
      if (!focused) outgoing.send(std::string(kWindowFocusLine));
      std::move(events).consume(core::ev::GameReady{});
      co_return;
    }
  }
  std::move(events).consume(core::ev::StartUnconfirmed{});
}

}  // namespace qb::integration
