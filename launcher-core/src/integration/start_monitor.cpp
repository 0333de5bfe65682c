#include "integration/start_monitor.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "game_window/game_window.hpp"
#include "integration/tasks.hpp"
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

  // Up to and including the next LF, or as far as the file goes now; empty at its end for now; none
  // on a read error.
  std::optional<std::string> read_piece() {
    if (pos_ == end_) {
      std::clearerr(file_);
      end_ = std::fread(buffer_, 1, sizeof buffer_, file_);
      pos_ = 0;
      if (end_ == 0) {
        if (std::ferror(file_)) return std::nullopt;
        return std::string();
      }
    }
    std::size_t stop = pos_;
    while (stop < end_ && buffer_[stop] != '\n') ++stop;
    if (stop < end_) ++stop;
    std::string piece(buffer_ + pos_, stop - pos_);
    pos_ = stop;
    return piece;
  }

 private:
  std::FILE* file_;
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

template <class T, class F>
asio::awaitable<T> call_work(F work) {
  co_return work();
}

// The work is a parameter of the coroutine that runs it, never a capture of a coroutine lambda, and
// callers pass a named lambda: g++ 12 destroys a temporary lambda of a co_await expression twice (a
// double free of the log's path on every start).
template <class T, class F>
asio::awaitable<T> on_pool(asio::any_io_executor pool, const F& work) {
  co_return co_await asio::co_spawn(pool, call_work<T, F>(work), asio::use_awaitable);
}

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
  const auto open_log = [log] { return std::make_shared<LogTail>(log); };
  auto tail = co_await on_pool<std::shared_ptr<LogTail>>(pool, open_log);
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
  auto attempt_focus = [&]() -> asio::awaitable<bool> {
    const auto focus = [bring = config.bring_forward, pid] { return bring(pid); };
    co_return co_await on_pool<bool>(pool, focus);
  };

  for (;;) {
    if (co_await task_aborted()) co_return;
    if (MonotonicClock::now() >= deadline) break;
    if (!focused && MonotonicClock::now() >= next_attempt) {
      focused = co_await attempt_focus();
      next_attempt = MonotonicClock::now() + config.focus_interval;
    }
    const auto read_piece = [tail] { return tail->read_piece(); };
    auto piece = co_await on_pool<std::optional<std::string>>(pool, read_piece);
    if (!piece) break;
    if (piece->empty()) {
      idle.expires_after(config.idle_wait);
      auto [ec] = co_await idle.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;  // aborted
      continue;
    }
    pending += *piece;
    if (pending.ends_with('\n')) {
      bool first_frame = false;
      for (const StartMarker* stage : stages_of_line(pending, current)) {
        events(core::ev::StartStageReached{std::string(stage->label), stage->percent});
        if (stage->percent == 100) first_frame = true;
      }
      pending.clear();
      if (first_frame) {
        if (!focused) focused = co_await attempt_focus();
        if (!focused) outgoing.send(std::string(kWindowFocusLine));
        std::move(events).consume(core::ev::GameReady{});
        co_return;
      }
    } else if (pending.size() > config.longest_unfinished_line) {
      pending.clear();
    }
  }
  std::move(events).consume(core::ev::StartUnconfirmed{});
}

}  // namespace qb::integration
