// The start-stage monitor on a log the test writes: the window brought forward before the first
// frame, a log that cannot be opened, an over-long unfinished line, the blocking work kept off the
// runtime's workers, and a monitor stopped halfway.
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "integration/start_monitor.hpp"
#include "util/async.hpp"
#include "launch_fixture.hpp"

namespace qb::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// For conditions no event announces; bounded so that a failing test ends.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The percents of the stages reported so far, in order.
std::vector<int> stage_percents(const EventLog& log) {
  std::vector<int> percents;
  for (const auto& e : log.events()) {
    if (const auto* s = std::get_if<core::ev::StartStageReached>(&e)) percents.push_back(s->percent);
  }
  return percents;
}

// A monitor of pid 1 on the file, with no listener on its outgoing channel.
void start_monitor(Runtime& runtime, const fs::path& file, EventLog& log, integration::StartMonitorConfig config) {
  config.blocking = runtime.blocking();
  spawn_task(asio::make_strand(runtime.executor()),
                          integration::monitor_game_start(file, 1, integration::BroadcastSender::open(16), log.sink(),
                                                          config));
}

TEST(StartMonitor, WindowBroughtForwardNeedsNoFocusLine) {
  EventLog log;
  Runtime runtime;
  TempDir dir;
  const auto file = dir / "game-client.log";
  write_text(file, "loading screen shown\ncore-ready world renderer ready first frame after\n");
  auto outgoing = integration::BroadcastSender::open(16);
  const asio::any_io_executor strand = asio::make_strand(runtime.executor());
  auto receiver = outgoing.subscribe(strand);
  std::atomic<int> attempts{0};
  integration::StartMonitorConfig config;
  config.blocking = runtime.blocking();
  config.bring_forward = [&](std::uint32_t pid) {
    EXPECT_EQ(pid, 4242u);
    return ++attempts >= 2;  // the window shows up on the second attempt
  };
  config.focus_interval = 1ms;
  spawn_task(strand, integration::monitor_game_start(file, 4242, outgoing, log.sink(), config));
  ASSERT_TRUE(log.wait_for<core::ev::GameReady>());
  outgoing.reset();  // the monitor's own sender is gone with it: the channel closes
  const auto item = runtime.run_on(strand, [](integration::BroadcastReceiver r) -> asio::awaitable<integration::BroadcastItem> {
    auto receiving = r.receive();
    auto got = co_await std::move(receiving);
    co_return got;
  }(std::move(receiver)));
  EXPECT_EQ(item.kind, integration::BroadcastItem::Kind::Closed);  // no "WINDOW\tFOCUS" was sent
  EXPECT_GE(attempts.load(), 2);
}

TEST(StartMonitor, LogThatCannotBeOpenedIsUnconfirmedAtOnce) {
  EventLog log;
  Runtime runtime;
  TempDir dir;
  integration::StartMonitorConfig config;
  config.blocking = runtime.blocking();
  config.bring_forward = [](std::uint32_t) { return false; };
  spawn_task(asio::make_strand(runtime.executor()),
                          integration::monitor_game_start(dir / "missing.log", 1, integration::BroadcastSender::open(16),
                                                          log.sink(), config));
  ASSERT_TRUE(log.wait_for<core::ev::StartUnconfirmed>());
  const auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
}

TEST(StartMonitor, OverLongUnfinishedLineIsDroppedAndMatchingGoesOn) {
  EventLog log;
  Runtime runtime;
  TempDir dir;
  const auto file = dir / "game-client.log";
  // The first frame's marker opens a line that is still unfinished when it has grown past the kept
  // length (reads come in pieces of 8192 bytes): that line is lost, the next one counts.
  write_text(file, "first frame after" + std::string(50000, 'x') + "\ncore-ready\n");
  integration::StartMonitorConfig config;
  config.blocking = runtime.blocking();
  config.bring_forward = [](std::uint32_t) { return false; };
  config.first_frame_limit = 300ms;
  spawn_task(asio::make_strand(runtime.executor()),
                          integration::monitor_game_start(file, 1, integration::BroadcastSender::open(16), log.sink(),
                                                          config));
  ASSERT_TRUE(log.wait_for<core::ev::StartUnconfirmed>());
  EXPECT_EQ(stage_percents(log), (std::vector<int>{30, 66}));
  EXPECT_EQ(EventLog::count<core::ev::GameReady>(log.events()), 0u);
}

TEST(StartMonitor, BurstIsReadThroughAndNothingAfterTheFirstFrameCounts) {
  EventLog log;
  Runtime runtime;
  TempDir dir;
  const auto file = dir / "game-client.log";
  // Many short lines reach the monitor in one read: each is still a line of its own, the stages keep
  // their order, and what follows the first frame in the same read is not looked at.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "[Render thread/INFO] line " + std::to_string(i) + "\n";
  text += "core-ready\n";
  for (int i = 0; i < 500; ++i) text += "filler\n";
  text += "first frame after 5 ms\nworld renderer ready\n";
  write_text(file, text);
  integration::StartMonitorConfig config;
  config.bring_forward = [](std::uint32_t) { return true; };
  start_monitor(runtime, file, log, config);
  ASSERT_TRUE(log.wait_for<core::ev::GameReady>());
  EXPECT_EQ(stage_percents(log), (std::vector<int>{30, 66, 100}));
}

TEST(StartMonitor, MarkerOnALastLineWithoutItsLineFeedIsNeverFound) {
  EventLog log;
  Runtime runtime;
  TempDir dir;
  const auto file = dir / "game-client.log";
  write_text(file, "loading screen shown\nfirst frame after 5 ms");
  integration::StartMonitorConfig config;
  config.bring_forward = [](std::uint32_t) { return true; };
  config.first_frame_limit = 300ms;
  start_monitor(runtime, file, log, config);
  ASSERT_TRUE(log.wait_for<core::ev::StartUnconfirmed>());
  EXPECT_EQ(stage_percents(log), (std::vector<int>{30, 45}));
  EXPECT_EQ(EventLog::count<core::ev::GameReady>(log.events()), 0u);
}

TEST(StartMonitor, BlockingWorkRunsOnThePoolNeverOnARuntimeWorker) {
  EventLog log;
  Runtime runtime;
  boost::asio::thread_pool pool(1);
  TempDir dir;
  const auto file = dir / "game-client.log";
  write_text(file, "");
  const auto runtime_executor = *runtime.executor().target<asio::io_context::executor_type>();
  std::atomic<int> attempts{0};
  std::atomic<int> on_worker{0};
  integration::StartMonitorConfig config;
  config.blocking = pool.get_executor();
  config.focus_interval = 1ms;
  config.idle_wait = 1ms;
  config.bring_forward = [&](std::uint32_t) {
    if (runtime_executor.running_in_this_thread()) ++on_worker;
    ++attempts;
    return false;
  };
  spawn_task(asio::make_strand(runtime.executor()),
                          integration::monitor_game_start(file, 1, integration::BroadcastSender::open(16), log.sink(),
                                                          config));
  // A log that is still empty: the monitor keeps tailing and trying the window.
  ASSERT_TRUE(eventually([&] { return attempts.load() >= 5; }));
  write_text(file, "first frame after\n");
  ASSERT_TRUE(log.wait_for<core::ev::GameReady>());
  EXPECT_EQ(on_worker.load(), 0);
}

TEST(StartMonitor, StoppedMonitorSendsNothingMore) {
  EventLog log;
  Runtime runtime;
  TempDir dir;
  const auto file = dir / "game-client.log";
  write_text(file, "loading screen shown\n");
  integration::StartMonitorConfig config;
  config.blocking = runtime.blocking();
  config.bring_forward = [](std::uint32_t) { return false; };
  const auto monitor = spawn_task(
      asio::make_strand(runtime.executor()),
      integration::monitor_game_start(file, 1, integration::BroadcastSender::open(16), log.sink(), config));
  ASSERT_TRUE(log.wait_until([](const auto& events) { return events.size() == 2; }));  // 30 and 45
  monitor.abort();
  ASSERT_TRUE(eventually([&] { return monitor.finished(); }));
  EXPECT_EQ(log.events().size(), 2u);  // neither StartUnconfirmed nor anything else
}

}  // namespace
}  // namespace qb::test
