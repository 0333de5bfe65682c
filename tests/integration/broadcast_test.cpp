// The broadcast channel of the launcher's lines to the game: each receiver gets the lines sent after
// it subscribed, in order; one that falls more than the capacity behind hears of it once and goes on
// with the newest lines; the channel closes with its last sender.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "integration/broadcast.hpp"

namespace qb::integration {
namespace {

namespace asio = boost::asio;

// Everything the receiver reads until the channel closes, as text ("lagged" for the lag report).
std::vector<std::string> drain(asio::io_context& io, BroadcastReceiver receiver) {
  std::vector<std::string> seen;
  asio::co_spawn(
      io,
      [](BroadcastReceiver r, std::vector<std::string>& out) -> asio::awaitable<void> {
        for (;;) {
          auto receiving = r.receive();
          BroadcastItem item = co_await std::move(receiving);
          if (item.kind == BroadcastItem::Kind::Closed) co_return;
          out.push_back(item.kind == BroadcastItem::Kind::Lagged ? "lagged" : item.text);
        }
      }(std::move(receiver), seen),
      asio::detached);
  io.run();
  io.restart();
  return seen;
}

TEST(Broadcast, ReceiversThatFallBehindHearOfItAndGoOnWithTheNewestLines) {
  asio::io_context io;
  auto sender = BroadcastSender::open(16);
  auto second_sender = sender;  // the channel lives while any copy does
  sender.send("before anyone listened");
  auto slow = sender.subscribe(io.get_executor());
  for (int i = 0; i < 20; ++i) sender.send("line " + std::to_string(i));
  auto late = sender.subscribe(io.get_executor());
  sender.send("last");
  sender.reset();
  io.run();  // the lines reach the receivers' queues
  io.restart();
  second_sender.reset();

  std::vector<std::string> expected = {"lagged"};
  for (int i = 5; i < 20; ++i) expected.push_back("line " + std::to_string(i));
  expected.push_back("last");
  EXPECT_EQ(drain(io, std::move(slow)), expected);
  EXPECT_EQ(drain(io, std::move(late)), std::vector<std::string>{"last"});
}

TEST(Broadcast, LinesSentBeforeTheCloseStillArrive) {
  asio::io_context io;
  auto sender = BroadcastSender::open(16);
  auto receiver = sender.subscribe(io.get_executor());
  sender.send("one");
  sender.reset();  // closed before the receiver has read anything
  EXPECT_EQ(drain(io, std::move(receiver)), std::vector<std::string>{"one"});
  EXPECT_EQ(drain(io, BroadcastSender{}.subscribe(io.get_executor())), std::vector<std::string>{});
}

}  // namespace
}  // namespace qb::integration
