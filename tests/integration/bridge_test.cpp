// The overlay bridge against a real loopback peer: greetings and their failures, the line cap, the
// greeting limit, the bound on connections not yet greeted (which never shuts the game out), and the
// launcher's outgoing lines.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "integration/bridge.hpp"
#include "util/async.hpp"
#include "launch_fixture.hpp"

namespace qb::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kBroken = "Связь со встроенным оверлеем прервана: ";

// The game's side of one connection, with blocking calls bounded by a receive limit.
class Peer {
 public:
  explicit Peer(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    timeval limit{20, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // The next line without its LF; none once the launcher closed the connection.
  // (Plain receives, so the receive limit bounds a test that goes wrong.)
  std::optional<std::string> line() {
    for (;;) {
      if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string out = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return out;
      }
      char chunk[4096];
      const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void close() { socket_.close(); }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

class Bridge : public ::testing::Test {
 protected:
  void start(integration::BridgeConfig config = {}) {
    config.runtime = runtime_.executor();
    const asio::any_io_executor strand = asio::make_strand(runtime_.executor());
    tcp::acceptor listener(strand, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port_ = listener.local_endpoint().port();
    token_ = *integration::new_bridge_token();
    outgoing_ = integration::BroadcastSender::open(integration::kBridgeChannelCapacity);
    loop_ = spawn_task(
        strand, integration::run_bridge_accept_loop(std::move(listener), token_, outgoing_, log_.sink(),
                                                    std::make_shared<const integration::BridgeSession>(), config));
  }
  void TearDown() override { loop_.abort(); }

  std::string hello() const { return "HELLO\t" + token_ + "\t1\n"; }
  bool wait_status(const std::string& text) {
    return log_.wait_until([&](const auto& events) {
      const auto all = EventLog::texts_in<core::ev::OverlayStatus>(events);
      return std::find(all.begin(), all.end(), text) != all.end();
    });
  }

  EventLog log_;
  Runtime runtime_;  // ends before the log its tasks report to
  std::uint16_t port_ = 0;
  std::string token_;
  integration::BroadcastSender outgoing_;
  TaskHandle loop_;
};

TEST_F(Bridge, GreetingsAndTheirFailures) {
  start();
  struct Case {
    std::string bytes;  // sent, then the writing side stays open
    bool close_after;   // the peer ends its side after sending
    std::optional<std::string> reply;
    std::string failure;  // "" when the connection must not fail
  };
  const std::string wrong = "неверный токен или версия протокола";
  std::string upper = token_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"HELLO\t" + token_ + "\t1\r\n", false, "WELCOME\t1", ""},
      {"HELLO\t" + upper + "\t1\n", false, std::nullopt, wrong},
      {"HELLO\t" + token_.substr(1) + "\t1\n", false, std::nullopt, wrong},
      {"HELLO\t" + token_ + "\t1\t\n", false, std::nullopt, wrong},
      {"HELLO\t" + token_ + "\t2\n", false, std::nullopt, wrong},
      {"BYE\t" + token_ + "\t1\n", false, std::nullopt, wrong},
      {"HELLO\n", false, std::nullopt, wrong},
      {"HELLO\t\xff\t1\n", false, std::nullopt, "приветствие не UTF-8"},
      {"", true, std::nullopt, "клиент закрыл соединение до приветствия"},
      {"HELLO\t" + token_, true, std::nullopt, "соединение закрыто посреди строки"},
      {"SESSION\t" + token_ + "\t1\n", false, "null", ""},
  };
  for (const auto& c : cases) {
    Peer peer(port_);
    peer.send(c.bytes);
    if (c.close_after) {
      peer.close();
    } else {
      EXPECT_EQ(peer.line(), c.reply) << c.bytes;
    }
    if (!c.failure.empty()) {
      EXPECT_TRUE(wait_status(std::string(kBroken) + c.failure)) << c.bytes;
    }
  }
  const auto statuses = log_.texts<core::ev::OverlayStatus>();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), std::string(kBroken) + wrong), 6);
  EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                          [](const auto& s) { return s.starts_with("Игровой оверлей подключён (127.0.0.1:"); }),
            1);
}

TEST_F(Bridge, LinesUpToTheCapAndNoFurther) {
  start();
  struct Case {
    std::size_t length;  // bytes before the LF
    bool crlf;
    bool accepted;
  };
  std::size_t accepted = 0;
  for (const Case c : {Case{8192, false, true}, Case{8193, false, false}, Case{8192, true, true}, Case{8193, true, false}}) {
    Peer peer(port_);
    peer.send(hello());
    ASSERT_EQ(peer.line(), "WELCOME\t1");
    std::string line = "NOTICE\t" + std::string(c.length - 7 - (c.crlf ? 1 : 0), 'a');
    if (c.crlf) line += "\r";
    ASSERT_EQ(line.size(), c.length);
    peer.send(line + "\n");
    if (c.accepted) {
      ++accepted;
      EXPECT_TRUE(log_.wait_until(
          [&](const auto& events) { return EventLog::count<core::ev::OverlayMessage>(events) == accepted; }));
    } else {
      EXPECT_EQ(peer.line(), std::nullopt);  // closed by the launcher
      EXPECT_TRUE(wait_status(std::string(kBroken) + "строка длиннее допустимого размера"));
    }
    peer.close();
  }
  EXPECT_EQ(log_.texts<core::ev::OverlayMessage>().size(), 2u);
}

TEST_F(Bridge, OverlayLineThatIsNotUtf8EndsTheConnection) {
  start();
  Peer peer(port_);
  peer.send(hello());
  ASSERT_EQ(peer.line(), "WELCOME\t1");
  peer.send("NOTICE\tok\nNOTICE\t\xc3\n");
  EXPECT_EQ(peer.line(), std::nullopt);
  EXPECT_TRUE(wait_status(std::string(kBroken) + "кадр не UTF-8"));
  EXPECT_EQ(log_.texts<core::ev::OverlayMessage>(), std::vector<std::string>{"Сообщение: ok — "});
}

TEST_F(Bridge, SilentConnectionIsClosedAfterTheGreetingLimit) {
  integration::BridgeConfig config;
  config.greeting_timeout = 200ms;
  start(config);
  Peer peer(port_);
  EXPECT_EQ(peer.line(), std::nullopt);
  EXPECT_TRUE(wait_status(std::string(kBroken) + "тайм-аут приветствия"));
}

TEST_F(Bridge, SilentConnectionsNeverKeepTheGameOut) {
  // However many silent local programs wait, the game's greeting is always served: a newcomer ends
  // the wait of the oldest one, which hears nothing more and is reported like any other time-out.
  integration::BridgeConfig config;
  config.max_pending_greetings = 2;
  start(config);
  const std::string timed_out = std::string(kBroken) + "тайм-аут приветствия";
  const auto time_outs = [&] {
    const auto all = log_.texts<core::ev::OverlayStatus>();
    return std::count(all.begin(), all.end(), timed_out);
  };
  Peer first(port_), second(port_);
  Peer game(port_);
  game.send(hello());
  EXPECT_EQ(game.line(), "WELCOME\t1");
  EXPECT_EQ(first.line(), std::nullopt);  // the oldest silent one, closed
  ASSERT_TRUE(wait_status(timed_out));
  EXPECT_EQ(time_outs(), 1);

  // The set stays bounded: two may wait, and each silent peer beyond them ends the oldest wait.
  Peer third(port_);  // waits beside the second
  Peer fourth(port_);
  EXPECT_EQ(second.line(), std::nullopt);
  Peer fifth(port_);
  EXPECT_EQ(third.line(), std::nullopt);
  ASSERT_TRUE(log_.wait_until([&](const auto& events) {
    const auto all = EventLog::texts_in<core::ev::OverlayStatus>(events);
    return std::count(all.begin(), all.end(), timed_out) == 3;
  }));
  // The newest silent peer is still waiting and may still greet; the game's connection still works.
  fifth.send(hello());
  EXPECT_EQ(fifth.line(), "WELCOME\t1");
  outgoing_.send("WINDOW\tFOCUS");
  EXPECT_EQ(game.line(), "WINDOW\tFOCUS");
  EXPECT_EQ(fifth.line(), "WINDOW\tFOCUS");
  EXPECT_EQ(time_outs(), 3);
}

TEST_F(Bridge, OutgoingLinesReachEveryGreetedConnectionInOrder) {
  start();
  Peer a(port_), b(port_);
  a.send(hello());
  b.send(hello());
  ASSERT_EQ(a.line(), "WELCOME\t1");
  ASSERT_EQ(b.line(), "WELCOME\t1");
  outgoing_.send("WINDOW\tFOCUS");
  outgoing_.send("SECOND");
  for (Peer* p : {&a, &b}) {
    EXPECT_EQ(p->line(), "WINDOW\tFOCUS");
    EXPECT_EQ(p->line(), "SECOND");
  }
  // Every sender gone: the connections end in order, without a report.
  loop_.abort();
  outgoing_.reset();
  EXPECT_EQ(a.line(), std::nullopt);
  EXPECT_EQ(b.line(), std::nullopt);
  for (const auto& s : log_.texts<core::ev::OverlayStatus>()) EXPECT_FALSE(s.starts_with(kBroken)) << s;
}

TEST_F(Bridge, NeitherAnIncomingNorAnOutgoingLineIsLostWhenBothArriveAtOnce) {
  start();
  Peer peer(port_);
  peer.send(hello());
  ASSERT_EQ(peer.line(), "WELCOME\t1");
  // Each round sends one line each way at the same moment, so that the connection's wait for the
  // next of the two often sees both finish together.
  constexpr int kRounds = 1500;
  for (int i = 0; i < kRounds; ++i) {
    peer.send("EVENT\t" + std::to_string(i) + "\n");
    outgoing_.send("OUT " + std::to_string(i));
    ASSERT_EQ(peer.line(), "OUT " + std::to_string(i));
  }
  ASSERT_TRUE(log_.wait_until(
      [&](const auto& events) { return EventLog::count<core::ev::OverlayMessage>(events) == kRounds; }));
  const auto messages = log_.texts<core::ev::OverlayMessage>();
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(messages[i], "Событие: " + std::to_string(i) + " — ");
}

}  // namespace
}  // namespace qb::test
