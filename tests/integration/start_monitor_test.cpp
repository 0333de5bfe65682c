// The start-stage monitor on a log the test writes: the window brought forward before the first
// frame, and a log that cannot be opened.
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "integration/start_monitor.hpp"
#include "integration/tasks.hpp"
#include "launch_fixture.hpp"

namespace qb::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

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
  config.bring_forward = [&](std::uint32_t pid) {
    EXPECT_EQ(pid, 4242u);
    return ++attempts >= 2;  // the window shows up on the second attempt
  };
  config.focus_interval = 1ms;
  integration::spawn_task(strand, integration::monitor_game_start(file, 4242, outgoing, log.sink(), config));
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
  config.bring_forward = [](std::uint32_t) { return false; };
  integration::spawn_task(asio::make_strand(runtime.executor()),
                          integration::monitor_game_start(dir / "missing.log", 1, integration::BroadcastSender::open(16),
                                                          log.sink(), config));
  ASSERT_TRUE(log.wait_for<core::ev::StartUnconfirmed>());
  const auto events = log.events();
  ASSERT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace qb::test
