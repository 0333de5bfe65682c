// The release server process itself, spoken to over raw loopback sockets: exact range answers,
// keep-alive, concurrent connections, refused paths and the scripted faults the install tests use.
#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One HTTP answer split at its blank line. The head keeps its line ends, which header() relies on
// to find where a name starts and a value stops.
struct Answer {
  std::string head;  // status line and headers
  std::string body;
  // The leading line end in the search ties the match to the start of a line, so "Length" does not
  // match inside "Content-Length". The 4 skips that line end, the colon and the blank. Names are
  // compared with their case, and an absent header gives an empty string.
  std::string header(const std::string& name) const {
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const auto from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
  }
  // The code starts after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 206" gives 206.
  int status() const { return std::stoi(head.substr(9, 3)); }
};

// One connection that reads answers with a declared length.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : socket_(io_) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }

  // `extra` holds whole header lines, each with its own line end, because the blank line that
  // closes the request is appended straight after it.
  Answer get(const std::string& path, const std::string& extra = {}) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    asio::write(socket_, asio::buffer(request));
    return read_answer();
  }

  Answer read_answer() {
    Answer a;
    // read_until may take in more than the head. `end` counts up to and including the blank line,
    // and what follows stays in buffer_ as the start of the body.
    const auto end = asio::read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n\r\n");
    a.head = buffer_.substr(0, end);
    buffer_.erase(0, end);
    // An answer without a Content-Length counts as having no body.
    const auto length = std::stoull(a.header("Content-Length").empty() ? "0" : a.header("Content-Length"));
    boost::system::error_code ec;
    // Only the part not yet buffered is asked for; the size check keeps the subtraction from
    // wrapping. The error goes into `ec` and is dropped, so a connection closed early gives a
    // short body instead of an exception, which the close and stall tests need.
    if (buffer_.size() < length) asio::read(socket_, asio::dynamic_buffer(buffer_), asio::transfer_exactly(length - buffer_.size()), ec);
    a.body = buffer_.substr(0, std::min<std::size_t>(length, buffer_.size()));
    // Bytes beyond the declared length stay buffered and are read as the start of the next answer,
    // which keeps a reused connection in step.
    buffer_.erase(0, a.body.size());
    return a;
  }

  // Everything until the server closes.
  std::string rest() {
    boost::system::error_code ec;
    // The read ends with an error once the server closes, so `ec` is expected to be set. Bytes
    // left over from an earlier answer come first in the result.
    asio::read(socket_, asio::dynamic_buffer(buffer_), ec);
    return std::exchange(buffer_, {});
  }

 private:
  // Must stay declared before socket_, which is constructed from it.
  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

// Puts one 3000-byte file below "tree", the folder the servers are started on, so a test can place
// other files beside that root. path_ names the same file as a request path.
class ReleaseServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.resize(3000);
    // The repeating alphabet makes a shifted range visible: offset 100 has to start with 'w', as
    // 100 % 26 is 22.
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 26);
    write_text(dir_ / "tree/releases/test/client/files/abc", content_);
  }
  TempDir dir_;
  std::string content_;
  const std::string path_ = "/releases/test/client/files/abc";
};

TEST_F(ReleaseServerTest, RangesAreAnsweredExactlyOnOneKeptAliveConnection) {
  ReleaseServer server(dir_ / "tree");
  Connection c(server.port());
  auto whole = c.get(path_);
  EXPECT_EQ(whole.status(), 200);
  EXPECT_EQ(whole.body, content_);
  EXPECT_EQ(whole.header("Content-Length"), "3000");

  // Both ends of a range are inclusive, so 100-199 is 100 bytes.
  auto closed = c.get(path_, "Range: bytes=100-199\r\n");
  EXPECT_EQ(closed.status(), 206);
  EXPECT_EQ(closed.header("Content-Range"), "bytes 100-199/3000");
  EXPECT_EQ(closed.header("Content-Length"), "100");
  EXPECT_EQ(closed.body, content_.substr(100, 100));

  auto open = c.get(path_, "Range: bytes=2990-\r\n");
  EXPECT_EQ(open.status(), 206);
  EXPECT_EQ(open.header("Content-Range"), "bytes 2990-2999/3000");
  EXPECT_EQ(open.body, content_.substr(2990));

  // The last byte has offset 2999, so a range from 3000 starts just past the end and cannot be
  // satisfied.
  auto beyond = c.get(path_, "Range: bytes=3000-\r\n");
  EXPECT_EQ(beyond.status(), 416);

  // All of it went over the one connection.
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 4u);
  for (const auto& r : log) EXPECT_EQ(r.connection, log[0].connection);
}

TEST_F(ReleaseServerTest, PathsOutsideTheTreeAreRefused) {
  write_text(dir_ / "secret.txt", "secret");
  ReleaseServer server(dir_ / "tree");
  Connection c(server.port());
  // The first two paths would reach the existing secret.txt if the dots were followed. The others
  // try encoded dots, an empty segment and a folder instead of a file. All share one connection,
  // so a refusal has to leave it usable.
  for (const std::string p : {"/../secret.txt", "/releases/../../secret.txt", "/releases/%2e%2e/x", "/releases//x",
                              "/releases/test/client/files"}) {
    EXPECT_EQ(c.get(p).status(), 404) << p;
  }
}

TEST_F(ReleaseServerTest, ServesAtLeastFourConnectionsAtOnce) {
  // Six answers one after another would take at least 6 x 300 = 1800 ms, over the 1500 ms allowed
  // below; four at a time need two rounds, about 600 ms.
  ReleaseServer server(dir_ / "tree", {{{"delay_ms", 300}}});
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&] {
      Connection c(server.port());
      if (c.get(path_).body == content_) ++ok;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 6);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  int most = 0;
  for (const auto& r : server.requests()) most = std::max(most, r.concurrent);
  EXPECT_GE(most, 4);
}

TEST_F(ReleaseServerTest, ScriptedFaults) {
  ReleaseServer server(dir_ / "tree");
  // An empty content_length or body means that it is not compared. An empty content_range is
  // compared and stands for a header that must be absent.
  struct Case {
    nlohmann::json rule;
    std::string range;
    int status;
    std::string content_range;
    std::string content_length;
    std::string body;
  };
  std::string corrupted = content_;
  // Flips every bit of the first byte; the length stays 3000, so only the content gives the damage
  // away.
  corrupted[0] = static_cast<char>(corrupted[0] ^ 0xff);
  const std::vector<Case> cases = {
      {{{"status", 503}}, "", 503, "", "", ""},
      {{{"status", 429}}, "", 429, "", "", ""},
      {{{"ignore_range", true}}, "Range: bytes=10-\r\n", 200, "", "3000", content_},
      {{{"content_range", "bytes 0-9/3000"}}, "Range: bytes=10-\r\n", 206, "bytes 0-9/3000", "2990", ""},
      {{{"corrupt", true}}, "", 200, "", "3000", corrupted},
  };
  for (const auto& c : cases) {
    // Replaces the previous case's rule on the running server. The new connection starts with an
    // empty buffer, so nothing from the last answer can leak into this one.
    server.set_script(nlohmann::json::array({c.rule}));
    Connection conn(server.port());
    const auto a = conn.get(path_, c.range);
    EXPECT_EQ(a.status(), c.status) << c.rule.dump();
    EXPECT_EQ(a.header("Content-Range"), c.content_range) << c.rule.dump();
    if (!c.content_length.empty()) {
      EXPECT_EQ(a.header("Content-Length"), c.content_length) << c.rule.dump();
    }
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << c.rule.dump();
    }
  }

  // A body closed after k bytes, and a declared length the body does not have.
  server.set_script({{{"close_after", 1000}}});
  {
    Connection conn(server.port());
    const auto a = conn.get(path_);
    EXPECT_EQ(a.header("Content-Length"), "3000");
    // The head still promises 3000 bytes; get() returns the 1000 that came before the close.
    EXPECT_EQ(a.body.size(), 1000u);
  }
  server.set_script({{{"content_length", 10}}});
  {
    Connection conn(server.port());
    const auto a = conn.get(path_);
    EXPECT_EQ(a.header("Content-Length"), "10");
    // With a false length the client cannot tell where a next answer would begin, so the
    // connection must not be kept.
    EXPECT_EQ(a.header("Connection"), "close");
  }

  // Only the first n answers, after a skip; "times" counts down.
  server.set_script({{{"skip", 1}, {"times", 2}, {"status", 500}}});
  std::vector<int> statuses;
  // Each request uses a new connection, so the rule has to count across connections: one skipped,
  // two failed, then the normal answer again.
  for (int i = 0; i < 4; ++i) statuses.push_back(Connection(server.port()).get(path_).status());
  EXPECT_EQ(statuses, (std::vector<int>{200, 500, 500, 200}));

  // Padded manifests of an exact size.
  server.set_script({{{"pad_to", 262145}}});
  // read_answer() takes no more than the declared length, so this also requires Content-Length to
  // cover the padding.
  EXPECT_EQ(Connection(server.port()).get(path_).body.size(), 262145u);
}

TEST_F(ReleaseServerTest, StallHoldsTheBodyUntilItsTimeIsUp) {
  ReleaseServer server(dir_ / "tree", {{{"stall_after", 100}, {"stall_ms", 400}}});
  Connection c(server.port());
  const auto started = std::chrono::steady_clock::now();
  const auto a = c.get(path_);
  // get() waits for the full declared length, so it sits through the pause and returns when the
  // connection ends. The bound is 50 ms below the stall to allow for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(350));
  EXPECT_EQ(a.body, content_.substr(0, 100));
}

}  // namespace
}  // namespace qb::test
