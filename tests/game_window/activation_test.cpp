// Asking a running game forward through its lock file, against a real loopback peer: the exchange,
// the stale files that are removed, and the failures that leave the file in place.
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "game_window/game_window.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The game's activation listener: takes one connection, keeps what it read up to the first LF, then
// answers with `reply` and closes, or stays silent until the peer goes.
class ActivationPeer {
 public:
  explicit ActivationPeer(std::optional<std::string> reply)
      : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), reply_(std::move(reply)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      std::string buffer;
      const std::size_t n = asio::read_until(socket, asio::dynamic_buffer(buffer), '\n', ec);
      received_.set_value(ec ? buffer : buffer.substr(0, n));
      if (reply_) {
        asio::write(socket, asio::buffer(*reply_), ec);
      } else {
        release_.get_future().wait();
      }
    });
  }
  ~ActivationPeer() {
    release_.set_value();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string received() { return received_.get_future().get(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<std::string> reply_;
  std::uint16_t port_ = 0;
  std::promise<std::string> received_;
  std::promise<void> release_;
  std::thread thread_;
};

game_window::ActivationConfig config_for(const std::filesystem::path& lock) {
  game_window::ActivationConfig config;
  config.lock_path = lock;
  config.io_timeout = 200ms;
  return config;
}

TEST(Activation, ExchangeWithTheGame) {
  struct Case {
    std::string lines;  // the file after "127.0.0.1:{port}"
    std::optional<std::string> reply;
    std::optional<std::string> error;  // none: true
    std::string sent;
  };
  const std::string wrong = "игра прислала неверное подтверждение";
  const Case cases[] = {
      {"\r\ntoken-1\r\n", "ACK\r\n", std::nullopt, "ACTIVATE\ttoken-1\n"},
      {"\ntoken-2", "ACK  \n", std::nullopt, "ACTIVATE\ttoken-2\n"},
      {"\n\nignored\n", "ACK", std::nullopt, "ACTIVATE\t\n"},
      {"\nt\n", " ACK\n", wrong, "ACTIVATE\tt\n"},
      {"\nt\n", "ack\n", wrong, "ACTIVATE\tt\n"},
      {"\nt\n", "", wrong, "ACTIVATE\tt\n"},
      {"\nt\n", "ACK\xff\n", "игра не подтвердила активацию окна: stream did not contain valid UTF-8", "ACTIVATE\tt\n"},
      {"\nt\n", std::string(9000, 'A'), "игра не подтвердила активацию окна: Message too long (os error 90)",
       "ACTIVATE\tt\n"},
      {"\nt\n", std::nullopt, "игра не подтвердила активацию окна: Connection timed out (os error 110)",
       "ACTIVATE\tt\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto lock = dir / "game-instance.lock";
    ActivationPeer peer(c.reply);
    write_text(lock, "127.0.0.1:" + std::to_string(peer.port()) + c.lines);
    auto r = game_window::activate_running_game(config_for(lock));
    EXPECT_EQ(peer.received(), c.sent);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(*r);
    }
    EXPECT_TRUE(std::filesystem::exists(lock));  // never removed after a connection
  }
}

TEST(Activation, AReplyTrickledInSlowerThanTheWholeLimitFails) {
  // Every byte comes within the limit of one read, but the line never ends: the limit on the whole
  // exchange ends it.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::promise<void> done;
  std::thread peer([&] {
    tcp::socket socket(io);
    acceptor.accept(socket);
    auto finished = done.get_future();
    while (finished.wait_for(50ms) == std::future_status::timeout) {
      boost::system::error_code ec;
      asio::write(socket, asio::buffer("A", 1), ec);
      if (ec) return;
    }
  });
  TempDir dir;
  const auto lock = dir / "game-instance.lock";
  write_text(lock, "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "\nt\n");
  auto config = config_for(lock);
  config.total_timeout = 400ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = game_window::activate_running_game(config);
  const auto took = std::chrono::steady_clock::now() - start;
  done.set_value();
  peer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "игра не подтвердила активацию окна: Connection timed out (os error 110)");
  EXPECT_LT(took, 5s);  // far below the five seconds the peer would go on for
  EXPECT_TRUE(std::filesystem::exists(lock));
}

TEST(Activation, StaleFilesAreRemoved) {
  // A port nobody listens on: the listener is closed before the file is read.
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed_port = a.local_endpoint().port();
  }
  const std::string port = std::to_string(closed_port);
  for (const std::string& text : std::vector<std::string>{"", "127.0.0.1:" + port, "127.0.0.1:" + port + "\n", "localhost:" + port + "\nt\n",
                                 "10.0.0.1:" + port + "\nt\n", "[::ffff:127.0.0.1]:" + port + "\nt\n",
                                 "127.0.0.1:" + port + "\nt\n"}) {
    TempDir dir;
    const auto lock = dir / "game-instance.lock";
    write_text(lock, text);
    auto r = game_window::activate_running_game(config_for(lock));
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_FALSE(*r) << text;
    EXPECT_FALSE(std::filesystem::exists(lock)) << text;
  }
}

TEST(Activation, MissingAndUnreadableFiles) {
  TempDir dir;
  const auto lock = dir / "game-instance.lock";
  auto missing = game_window::activate_running_game(config_for(lock));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  write_text(lock, "127.0.0.1:1\n\xff\n");
  auto broken = game_window::activate_running_game(config_for(lock));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "не читается файл игровой сессии: stream did not contain valid UTF-8");
  EXPECT_TRUE(std::filesystem::exists(lock));
}

}  // namespace
}  // namespace qb::test
