// The local sign-in page: its exact bytes, and which raw requests a real loopback page server answers.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>

#include "account/sign_in_page.hpp"
#include "support/async_run.hpp"
#include "util/utf8.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The parsed view points into text, so it is copied into an owning url that can outlive the
// argument. parse_uri wants a scheme, and value() throws on text it cannot parse, so a mistyped
// address ends the test at once.
boost::urls::url url_of(const std::string& text) { return boost::urls::url(boost::urls::parse_uri(text).value()); }

// 43 characters, and written out again in the hidden field of the golden page. A change here needs
// the same change there.
const std::string ticket = "Tk_" + std::string(40, 'q');
// The nonce is spelled out in four literals below: the style and script tags of the golden page,
// and script-src and style-src in the expected policy header. All must change together.
const std::string nonce = "NonceNonceNonceNonce-_AB";

// The page as a player's browser receives it, byte for byte.
const std::string golden_page = R"PAGE(<!doctype html>
<html lang="ru"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Вход в Quillbrook</title>
<style nonce="NonceNonceNonceNonce-_AB">
:root{color-scheme:dark;font:16px/1.6 system-ui,sans-serif;color:#f0f8f8;background:#080e15}
*{box-sizing:border-box}
body{margin:0;min-height:100vh;display:grid;place-items:center;padding:24px;
background:radial-gradient(ellipse at 50% 40%,#21434e,#080e15 72%)}
main{width:min(100%,440px);padding:clamp(24px,6vw,48px);border-radius:30px;
background:linear-gradient(155deg,#d9ffff26,#c5f8ff04 54%,#b5ecf714),#122530e5;
box-shadow:0 24px 80px #0007,inset 0 1px 0 #d9ffff41}
header{color:#c2e9e9;font-size:.78rem;font-weight:650;letter-spacing:.18em}
h1{font-size:clamp(1.7rem,5vw,2.4rem);line-height:1.12;margin:18px 0 10px}
p{color:#b4c9d1;margin:0}
button{font:inherit;margin-top:24px;padding:8px 18px;border:0;border-radius:20px;
background:#c2e9e9;color:#0b1c22;cursor:pointer}
.autoflow button{visibility:hidden;animation:show 0s 4s both}
@keyframes show{to{visibility:visible}}
</style></head>
<body><main><header>QUILLBROOK</header><h1>Открываем страницу входа</h1>
<p>Подтверждение аккаунта откроется на сайте Quillbrook.</p>
<form id="auth" method="post" action="https://accounts.test:8443/launcher/browser">
<input type="hidden" name="ticket" value="Tk_qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq">
<button type="submit">Продолжить вход</button></form></main>
<script nonce="NonceNonceNonceNonce-_AB">const form = document.getElementById('auth');
form.classList.add('autoflow'); form.submit();</script></body></html>)PAGE";

// Fixed inputs make the output reproducible, so whole strings can be compared. The raw literal
// starts right after its opening parenthesis and ends right after the closing html tag, so the
// page has no newline before or after it.
TEST(SignInPage, ResponseIsByteForByte) {
  const auto page = qb::account::build_sign_in_page("127.0.0.1:5000", nonce, ticket,
                                                    url_of("https://accounts.test:8443/launcher/browser"));
  // The body is also compared on its own, so that a change in the markup can be told from a change
  // in the headers.
  EXPECT_EQ(page.html, golden_page);
  // Content-Length counts bytes, and the page is Cyrillic in part.
  ASSERT_GT(golden_page.size(), qb::utf8_char_count(golden_page));
  // Header order and spelling are part of the comparison. The policy starts from default-src
  // 'none', so a browser applies the style and runs the script only because their nonces match the
  // header, and lets the form go only to the origin in form-action. That origin has no path,
  // unlike the form's own action.
  EXPECT_EQ(page.response,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: " + std::to_string(golden_page.size()) + "\r\n"
            "Cache-Control: no-store\r\n"
            "Referrer-Policy: strict-origin-when-cross-origin\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "X-Frame-Options: DENY\r\n"
            "Cross-Origin-Resource-Policy: same-origin\r\n"
            "Content-Security-Policy: default-src 'none'; script-src 'nonce-NonceNonceNonceNonce-_AB'; style-src "
            "'nonce-NonceNonceNonceNonce-_AB'; form-action https://accounts.test:8443; frame-ancestors 'none'; "
            "base-uri 'none'\r\n"
            "Connection: close\r\n"
            "\r\n" + golden_page);
  // The host text comes back as it was given, port included. PageServer builds the same form for
  // its accept loop.
  EXPECT_EQ(page.expected_host, "127.0.0.1:5000");
}

// An origin is scheme, host and port, with the path dropped. The port goes too when it is the
// scheme's default: https with 443 loses it, while http with 8080 and https with 9443 keep theirs.
// An IPv6 host keeps its brackets.
TEST(SignInPage, FormActionOrigin) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://accounts.test/launcher/browser", "https://accounts.test"},
      {"https://accounts.test:443/launcher/browser", "https://accounts.test"},
      {"https://203.0.113.10/launcher/browser", "https://203.0.113.10"},
      {"http://127.0.0.1:8080/launcher/browser", "http://127.0.0.1:8080"},
      {"https://[::1]:9443/launcher/browser", "https://[::1]:9443"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(qb::account::url_origin_text(url_of(url)), origin) << url;
}

// A page server on a thread of its own, answering with a marker response.
class PageServer {
 public:
  // Port 0 lets the system choose a free port. The acceptor is bound and listening once
  // constructed, so a client that connects before the thread runs waits in the backlog instead of
  // being refused.
  explicit PageServer(qb::account::SignInPageConfig config) : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    // Built only now because the port is unknown until the acceptor is bound. Requests must name
    // exactly this text in their Host header.
    host_ = "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    // Nothing runs yet: the coroutine starts when the thread below calls run(). It works on
    // members of this object, which the destructor keeps alive until that thread has ended.
    asio::co_spawn(io_, qb::account::accept_sign_in_page_requests(acceptor_, response_, host_, config), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The join waits until run() has no work left, so it depends on the accept loop ending once its
  // acceptor is closed.
  ~PageServer() {
    // Posted rather than called directly, because the acceptor is in use on the other thread and
    // asio sockets must not be used from two threads at once.
    asio::post(io_, [this] { acceptor_.close(); });
    thread_.join();
  }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Stands in for the real page, so these tests see only whether a request was answered. It is
  // static so that a test can name it without a server object.
  static inline const std::string response_ = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npage";

  // Sends the pieces one after the other and reads until the server closes: the answer, or "".
  std::string exchange(const std::vector<std::string>& pieces, bool half_close = false) {
    // The client calls block, so this context is never run.
    asio::io_context client;
    tcp::socket socket(client);
    socket.connect({asio::ip::address_v4::loopback(), port()});
    // Without this the system may hold small writes back and join them, and the pieces would be
    // less likely to arrive apart.
    socket.set_option(tcp::no_delay(true));
    boost::system::error_code ec;
    // Errors are left unchecked on purpose: the server may close before the last piece is written,
    // and what counts is the answer read below.
    for (const auto& piece : pieces) asio::write(socket, asio::buffer(piece), ec);
    // Closes only the sending side, so the server sees the end of the stream while the client can
    // still read.
    if (half_close) socket.shutdown(tcp::socket::shutdown_send, ec);
    std::string answer;
    // Reads until the stream ends, which asio reports as an error, so ec says nothing useful here.
    // There is no client time limit; the call returns because the server closes.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
  }

 private:
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string host_;
  std::thread thread_;
};

// One server takes all the cases in turn, so a refused request must not stop it from answering
// later ones.
TEST(SignInPage, RequestRules) {
  PageServer server({.request_time = 2s, .write_time = 2s, .lifetime = 295s});
  const std::string host = "Host: " + server.host() + "\r\n";
  struct Case {
    std::string name;
    std::string head;
    bool answered;
  };
  // Header names are matched without regard to case, so "REFERER" and "transfer-ENCODING" are
  // still caught, but values are exact: "navigate" passes and "NAVIGATE" does not. A second Host
  // is refused even when it repeats the right value, and Content-Length even when it is 0.
  const std::vector<Case> cases = {
      {"plain", "GET / HTTP/1.1\r\n" + host + "\r\n", true},
      {"lower-case name, blanks around the value", "GET / HTTP/1.1\r\nhost:   " + server.host() + " \t\r\n\r\n", true},
      {"a browser's navigation", "GET / HTTP/1.1\r\n" + host +
                                     "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"
                                     "Sec-Fetch-User: ?1\r\nUser-Agent: x\r\nAccept: text/html\r\n\r\n",
       true},
      {"query", "GET /?x=1 HTTP/1.1\r\n" + host + "\r\n", false},
      {"other path", "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n", false},
      {"POST", "POST / HTTP/1.1\r\n" + host + "\r\n", false},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n" + host + "\r\n", false},
      {"two blanks", "GET  / HTTP/1.1\r\n" + host + "\r\n", false},
      {"localhost", "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) + "\r\n\r\n", false},
      {"no port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
      {"two hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", false},
      {"no host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", false},
      {"cross-site", "GET / HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n", false},
      {"mode in capitals", "GET / HTTP/1.1\r\n" + host + "Sec-Fetch-Mode: NAVIGATE\r\n\r\n", false},
      {"dest iframe", "GET / HTTP/1.1\r\n" + host + "Sec-Fetch-Dest: iframe\r\n\r\n", false},
      {"origin", "GET / HTTP/1.1\r\n" + host + "Origin: null\r\n\r\n", false},
      {"referer in capitals", "GET / HTTP/1.1\r\n" + host + "REFERER: http://x/\r\n\r\n", false},
      {"content-length", "GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", false},
      {"transfer-encoding", "GET / HTTP/1.1\r\n" + host + "transfer-ENCODING: chunked\r\n\r\n", false},
      {"line without colon", "GET / HTTP/1.1\r\n" + host + "Broken\r\n\r\n", false},
      {"empty name", "GET / HTTP/1.1\r\n" + host + ": x\r\n\r\n", false},
      {"underscore in name", "GET / HTTP/1.1\r\n" + host + "X_Thing: 1\r\n\r\n", false},
      {"bytes after the head", "GET / HTTP/1.1\r\n" + host + "\r\nGET", false},
      {"not UTF-8", "GET / HTTP/1.1\r\n" + host + "X-Name: \xff\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    // A refusal is silence: the connection closes without a status line, so the client reads "".
    EXPECT_EQ(server.exchange({c.head}), c.answered ? PageServer::response_ : "") << c.name;
  }
}

TEST(SignInPage, SizesPiecesAndTimes) {
  // The request time is short because the unfinished request below has to sit it out, yet long
  // enough for a complete one sent in pieces.
  PageServer server({.request_time = 300ms, .write_time = 2s, .lifetime = 295s});
  const std::string start = "GET / HTTP/1.1\r\nHost: " + server.host() + "\r\nX-Pad: ";
  // The 4 is the closing blank line. With a five-digit port, start is 46 bytes, so a head of 4096
  // gets 4046 bytes of padding. Using start.size() keeps the total right for shorter ports.
  auto head_of_size = [&](std::size_t size) { return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n"; };
  // The cap of 4096 includes the final blank line; one byte more is refused.
  EXPECT_EQ(server.exchange({head_of_size(4096)}), PageServer::response_);
  EXPECT_EQ(server.exchange({head_of_size(4097)}), "");
  // Still no end at 4096 bytes: closed without waiting for more.
  EXPECT_EQ(server.exchange({start + std::string(4096 - start.size(), 'p')}), "");
  // A request in pieces of a few bytes is put together.
  const std::string head = "GET / HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
  std::vector<std::string> pieces;
  // With a five-digit port the head is 41 bytes, giving 14 pieces with 2 bytes in the last. The
  // closing "\r\n\r\n" is then split between the last two, so its end has to be found across
  // reads.
  for (std::size_t at = 0; at < head.size(); at += 3) pieces.push_back(head.substr(at, 3));
  EXPECT_EQ(server.exchange(pieces), PageServer::response_);
  // One that never ends is closed when its time is up; the end of the stream closes it at once.
  EXPECT_EQ(server.exchange({"GET / HTTP/1.1\r\n"}), "");
  EXPECT_EQ(server.exchange({"GET / HTTP/1.1\r\n"}, true), "");
  // The server goes on answering after all that.
  EXPECT_EQ(server.exchange({head}), PageServer::response_);
}

TEST(SignInPage, ServerEndsAfterItsLifetimeAndThenRefuses) {
  std::uint16_t port = 0;
  // The port leaves through a reference parameter, so the variable must outlive the coroutine; it
  // is declared before the run for that reason.
  qb::test::run_async([](std::uint16_t& bound) -> asio::awaitable<bool> {
    tcp::acceptor listener(co_await asio::this_coro::executor, {asio::ip::address_v4::loopback(), 0});
    // Read before the listener is moved away on the next line.
    bound = listener.local_endpoint().port();
    // The server takes the listener over and returns by itself after 100 ms, with no client having
    // connected.
    co_await qb::account::serve_sign_in_page(std::move(listener), ticket,
                                             url_of("https://accounts.test/launcher/browser"),
                                             {.request_time = 2s, .write_time = 2s, .lifetime = 100ms});
    co_return true;
  }(port));
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  // The overload with ec turns the refusal into a value to compare. A listener still open would
  // let the connect succeed, even if nobody answered.
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
}

}  // namespace
