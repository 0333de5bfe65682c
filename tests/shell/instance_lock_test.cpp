// The single-instance lock over real loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <thread>

#include "shell/instance_lock.hpp"
#include "support/temp_dir.hpp"

namespace qb::shell {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

InstanceLockConfig quick(const std::filesystem::path& folder) {
  InstanceLockConfig c;
  c.folder = folder;
  c.blank_wait = std::chrono::milliseconds(1);
  return c;
}

// Counts activations and lets the test await the first.
struct Activations {
  std::promise<void> first;
  std::atomic<int> count{0};
  std::function<void()> callback() {
    return [this] {
      if (count.fetch_add(1) == 0) first.set_value();
    };
  }
};

std::unique_ptr<InstanceLock> take(InstanceLockResult r) {
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  auto* lock = std::get_if<std::unique_ptr<InstanceLock>>(&r);
  return lock ? std::move(*lock) : nullptr;
}

// A port that refuses: bound and closed again.
std::uint16_t refusing_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

TEST(InstanceLock, ParsesOnlyLoopbackOwners) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"127.0.0.1:5000\n1-2\n", true},
      {"127.0.0.1:5000\r\n1-2\r\n", true},
      {"127.0.0.1:5000\n1-2", true},
      {"[::1]:5000\n1-2\n", true},
      {"127.0.0.1:5000", false},    // an address line without a line feed
      {"127.0.0.1:5000\n", false},  // ends right after line 1
      {"192.168.1.7:5000\n1-2\n", false},
      {"example.org:5000\n1-2\n", false},
      {"127.0.0.1:99999\n1-2\n", false},
      {"127.0.0.1\n1-2\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_instance_lock(c.text).has_value(), c.valid) << c.text;
  EXPECT_EQ(parse_instance_lock("127.0.0.1:5000\n77-88\n")->token, "77-88");
  EXPECT_TRUE(is_activation_ack(true, "ACK\r\n"));
  EXPECT_FALSE(is_activation_ack(true, "ACK2\n"));
  EXPECT_FALSE(is_activation_ack(false, "ACK\n"));
  EXPECT_EQ(make_instance_token(42, std::chrono::system_clock::time_point(std::chrono::seconds(2))), "42-2000000000");
}

TEST(InstanceLock, SecondStartActivatesTheFirst) {
  test::TempDir dir;
  Activations activations;
  auto first = take(acquire_instance_lock(activations.callback(), quick(dir.path())));
  ASSERT_TRUE(first);
  const std::string content = test::read_text(first->path());
  EXPECT_TRUE(content.starts_with("127.0.0.1:" + std::to_string(first->port()) + "\n"));
  auto second = acquire_instance_lock([] {}, quick(dir.path()));
  EXPECT_TRUE(std::holds_alternative<OtherInstanceActivated>(second));
  activations.first.get_future().wait();
  EXPECT_EQ(test::read_text(first->path()), content);  // the owner keeps its lock
  const auto path = first->path();
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(InstanceLock, StaleLocksAreTakenOver) {
  const std::string port = std::to_string(refusing_port());
  const std::string stale[] = {
      "127.0.0.1:" + port + "\n1-1\n",  // crashed owner: the port refuses
      "127.0.0.1:" + port,              // no line feed
      "",                               // blank through every read
      "10.0.0.1:" + port + "\n1-1\n",   // not loopback: never contacted
  };
  for (const auto& text : stale) {
    test::TempDir dir;
    test::write_text(dir / std::string(kInstanceLockName), text);
    auto lock = take(acquire_instance_lock([] {}, quick(dir.path())));
    ASSERT_TRUE(lock) << text;
    EXPECT_EQ(test::read_text(lock->path()), lock->content());
  }
}

// A peer that says nothing, says the right line too late, or sends more than the line cap gets no
// reply and is closed by the owner within its deadline; the listener then serves the next start.
TEST(InstanceLock, SilentLateAndOverlongPeersAreDroppedAndTheNextStartIsServed) {
  test::TempDir dir;
  Activations activations;
  InstanceLockConfig config = quick(dir.path());
  config.request_deadline = std::chrono::milliseconds(200);
  auto lock = take(acquire_instance_lock(activations.callback(), config));
  ASSERT_TRUE(lock);
  const auto parsed = parse_instance_lock(lock->content());
  ASSERT_TRUE(parsed);
  const std::string request = "ACTIVATE\t" + parsed->token + "\n";

  struct Case {
    const char* name;
    std::string before;  // sent at once
    std::chrono::milliseconds pause;
    std::string after;   // sent after the pause, when the owner may have closed already
  } cases[] = {
      {"silent", "", std::chrono::milliseconds(0), ""},
      {"late", "", std::chrono::milliseconds(400), request},
      {"over the cap", std::string(kActivationLineCap + 16, 'A') + "\n", std::chrono::milliseconds(0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    tcp::socket peer(io);
    peer.connect(tcp::endpoint(asio::ip::address_v4::loopback(), lock->port()));
    boost::system::error_code ec;
    const auto start = std::chrono::steady_clock::now();
    if (!c.before.empty()) asio::write(peer, asio::buffer(c.before), ec);
    std::this_thread::sleep_for(c.pause);
    if (!c.after.empty()) asio::write(peer, asio::buffer(c.after), ec);
    asio::streambuf reply;
    asio::read_until(peer, reply, '\n', ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    EXPECT_EQ(reply.size(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  EXPECT_EQ(activations.count.load(), 0);
  EXPECT_TRUE(std::holds_alternative<OtherInstanceActivated>(acquire_instance_lock([] {}, quick(dir.path()))));
  activations.first.get_future().wait();
  EXPECT_EQ(activations.count.load(), 1);
}

TEST(InstanceLock, WrongTokenGetsNoReplyAndReleaseKeepsAForeignLock) {
  test::TempDir dir;
  Activations activations;
  auto lock = take(acquire_instance_lock(activations.callback(), quick(dir.path())));
  ASSERT_TRUE(lock);
  {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), lock->port()));
    asio::write(s, asio::buffer(std::string_view("ACTIVATE\twrong\n")));
    asio::streambuf reply;
    boost::system::error_code ec;
    asio::read_until(s, reply, '\n', ec);  // the owner closes without a reply
    EXPECT_EQ(ec, asio::error::eof);
  }
  EXPECT_EQ(activations.count.load(), 0);
  // Another launcher replaced the file: this one's release leaves it alone.
  test::write_text(lock->path(), "127.0.0.1:1\n9-9\n");
  const auto path = lock->path();
  release_instance_lock(std::move(lock));
  EXPECT_EQ(test::read_text(path), "127.0.0.1:1\n9-9\n");
}

}  // namespace
}  // namespace qb::shell
