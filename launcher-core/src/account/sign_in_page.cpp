/*
 * Builds one HTTP response before accepting anything, then writes those same bytes to each
 * connection whose request passes a strict check. serve_sign_in_page owns the listener and the
 * built page and races the accept loop against a lifetime timer. The loop takes a connection,
 * reads its request head, checks it and writes the response, with a separate deadline for the read
 * and for the write. A late or refused request has its connection closed without a reply. The
 * response and expected host travel by reference, so the page must outlive the loop.
 */
#include "account/sign_in_page.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "util/base64.hpp"
#include "platform/random.hpp"
#include "util/utf8.hpp"

namespace qb::account {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Errors arrive as values, not exceptions. The || races depend on this: they end at the first
// operand that finishes without throwing, so a failed operation ends its race instead of leaving
// it to the timer.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool name_is(std::string_view name, std::string_view expected) {
  return name.size() == expected.size() && ascii_eq_ignore_case_long(name, expected);
}

// The request head read within the connection's deadline, or none (closed, too large, malformed).
asio::awaitable<std::optional<std::string>> read_request_head(tcp::socket& socket) {
  std::string buffer;
  std::array<char, kSignInPageReadSize> piece{};
  for (;;) {
    // Checked before each read, so the buffer can pass the cap by less than one piece: 4000 bytes
    // plus a read of 200 gives 4200, which is refused here or, if the empty line has arrived, by
    // the size test below.
    if (buffer.size() >= kSignInPageRequestCap) co_return std::nullopt;
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(piece), use_tuple);
    if (ec || n == 0) co_return std::nullopt;
    buffer.append(piece.data(), n);
    if (buffer.size() < kHeadEnd.size()) continue;
    // Searches the whole buffer, not just the new piece, because the four end bytes may be split
    // across two reads.
    const auto end = buffer.find(kHeadEnd);
    if (end == std::string::npos) continue;
    // Nothing may follow the empty line: no body, no second request.
    if (end + kHeadEnd.size() != buffer.size() || buffer.size() > kSignInPageRequestCap) co_return std::nullopt;
    co_return buffer;
  }
}

// Takes the socket by value, so each co_return destroys it and closes the connection. The two
// strings are references and must stay alive until the coroutine ends.
asio::awaitable<void> serve_connection(tcp::socket socket, const std::string& response,
                                       const std::string& expected_host, SignInPageConfig config) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer read_deadline(executor, config.request_time);
  auto head = co_await (read_request_head(socket) || read_deadline.async_wait(use_tuple));
  // Index 0 means the read finished first; any other index means the deadline did, and there is no
  // request to look at.
  if (head.index() != 0) co_return;
  const auto& request = std::get<0>(head);
  if (!request || !is_valid_utf8(*request) || !check_sign_in_page_request(*request, expected_host)) co_return;

  // Started only now, so time spent reading does not shorten the time for writing.
  asio::steady_timer write_deadline(executor, config.write_time);
  co_await (asio::async_write(socket, asio::buffer(response), use_tuple) || write_deadline.async_wait(use_tuple));
  // The socket closes as it goes: no half-close, no keep-alive.
}

}  // namespace

std::string url_origin_text(const boost::urls::url& url) {
  std::string out = fmt::format("{}://{}", std::string_view(url.scheme()), std::string_view(url.encoded_host()));
  if (url.has_port()) {
    const auto scheme = url.scheme_id();
    const std::uint16_t port = url.port_number();
    // A port is dropped only when it belongs to its own scheme: https with 443 loses it, while
    // https with 80 keeps ":80".
    const bool is_default = (scheme == boost::urls::scheme::https && port == 443) ||
                            (scheme == boost::urls::scheme::http && port == 80);
    if (!is_default) out += fmt::format(":{}", std::string_view(url.port()));
  }
  return out;
}

SignInPage build_sign_in_page(std::string expected_host, std::string nonce, std::string_view ticket,
                              const boost::urls::url& browser_url) {
  const std::string_view action = browser_url.buffer();
  SignInPage page;
  // Doubled braces come out as single ones in the CSS. The script adds the class that hides the
  // button, and the animation shows it again after 4 seconds, so the button is there at once
  // without scripts and later if the automatic submit stalls.
  page.html = fmt::format(
      "<!doctype html>\n"
      "<html lang=\"ru\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
      "<title>Вход в Quillbrook</title>\n"
      "<style nonce=\"{0}\">\n"
      ":root{{color-scheme:dark;font:16px/1.6 system-ui,sans-serif;color:#f0f8f8;background:#080e15}}\n"
      "*{{box-sizing:border-box}}\n"
      "body{{margin:0;min-height:100vh;display:grid;place-items:center;padding:24px;\n"
      "background:radial-gradient(ellipse at 50% 40%,#21434e,#080e15 72%)}}\n"
      "main{{width:min(100%,440px);padding:clamp(24px,6vw,48px);border-radius:30px;\n"
      "background:linear-gradient(155deg,#d9ffff26,#c5f8ff04 54%,#b5ecf714),#122530e5;\n"
      "box-shadow:0 24px 80px #0007,inset 0 1px 0 #d9ffff41}}\n"
      "header{{color:#c2e9e9;font-size:.78rem;font-weight:650;letter-spacing:.18em}}\n"
      "h1{{font-size:clamp(1.7rem,5vw,2.4rem);line-height:1.12;margin:18px 0 10px}}\n"
      "p{{color:#b4c9d1;margin:0}}\n"
      "button{{font:inherit;margin-top:24px;padding:8px 18px;border:0;border-radius:20px;\n"
      "background:#c2e9e9;color:#0b1c22;cursor:pointer}}\n"
      ".autoflow button{{visibility:hidden;animation:show 0s 4s both}}\n"
      "@keyframes show{{to{{visibility:visible}}}}\n"
      "</style></head>\n"
      "<body><main><header>QUILLBROOK</header><h1>Открываем страницу входа</h1>\n"
      "<p>Подтверждение аккаунта откроется на сайте Quillbrook.</p>\n"
      "<form id=\"auth\" method=\"post\" action=\"{1}\">\n"
      "<input type=\"hidden\" name=\"ticket\" value=\"{2}\">\n"
      "<button type=\"submit\">Продолжить вход</button></form></main>\n"
      "<script nonce=\"{0}\">const form = document.getElementById('auth');\n"
      "form.classList.add('autoflow'); form.submit();</script></body></html>",
      nonce, action, ticket);
  // Content-Length needs the byte count, which size() gives; the Cyrillic letters take two bytes
  // each. The policy starts from 'none', so the style and script run only because its nonce equals
  // the one in their tags, and the form may post only to the browser URL's origin.
  page.response = fmt::format(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: {}\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: strict-origin-when-cross-origin\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: DENY\r\n"
      "Cross-Origin-Resource-Policy: same-origin\r\n"
      "Content-Security-Policy: default-src 'none'; script-src 'nonce-{}'; style-src 'nonce-{}'; form-action {}; "
      "frame-ancestors 'none'; base-uri 'none'\r\n"
      "Connection: close\r\n"
      "\r\n"
      "{}",
      page.html.size(), nonce, nonce, url_origin_text(browser_url), page.html);
  page.expected_host = std::move(expected_host);
  // Moved last, since both format calls above still read the nonce.
  page.nonce = std::move(nonce);
  return page;
}

bool ascii_eq_ignore_case_long(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, whatever the locale; other bytes must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool check_sign_in_page_request(std::string_view request, std::string_view expected_host) {
  const auto end = request.find(kHeadEnd);
  // Cutting off the end marker leaves the last header line without a line break, which is what
  // stops the loop.
  std::string_view head = end == std::string_view::npos ? request : request.substr(0, end);
  bool first = true;
  bool host_seen = false;
  for (;;) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    if (first) {
      if (line != "GET / HTTP/1.1") return false;
      first = false;
    } else {
      const auto colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return false;
      const std::string_view name = line.substr(0, colon);
      // A space is not a name character, so "Host : x" and continuation lines that begin with a
      // space are refused.
      if (!std::ranges::all_of(name, is_name_char)) return false;
      const std::string_view value = trim_white_space(line.substr(colon + 1));
      if (name_is(name, "host")) {
        // A second Host line is refused even if it repeats the right value, and "localhost" with
        // the right port does not match either.
        if (host_seen || value != expected_host) return false;
        host_seen = true;
      } else if (name_is(name, "sec-fetch-site")) {
        // The sec-fetch headers may be absent, but one that is present must describe a top-level
        // navigation that no other site started.
        if (value != "none") return false;
      } else if (name_is(name, "sec-fetch-mode")) {
        if (value != "navigate") return false;
      } else if (name_is(name, "sec-fetch-dest")) {
        if (value != "document") return false;
      } else if (name_is(name, "origin") || name_is(name, "referer") || name_is(name, "content-length") ||
                 name_is(name, "transfer-encoding")) {
        // Origin and Referer point to a request made from another page, and the other two announce
        // a body, which this GET may not have.
        return false;
      }
    }
    if (line_end == std::string_view::npos) break;
    head.remove_prefix(line_end + 2);
  }
  // A head with no Host line ends here as refused, even if everything else matched.
  return host_seen;
}

// A silent client holds up the queue for at most the request time, and one that stops reading for
// the write time as well: 4 seconds together with the defaults.
asio::awaitable<void> accept_sign_in_page_requests(tcp::acceptor& listener, const std::string& response,
                                                   const std::string& expected_host, SignInPageConfig config) {
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(use_tuple);
    if (ec) co_return;
    // One connection at a time; the others wait in the listener's queue.
    co_await serve_connection(std::move(socket), response, expected_host, config);
  }
}

asio::awaitable<void> serve_sign_in_page(tcp::acceptor listener, std::string ticket, boost::urls::url browser_url,
                                         SignInPageConfig config) {
  boost::system::error_code ec;
  const auto local = listener.local_endpoint(ec);
  if (ec) co_return;
  // 18 bytes are a multiple of three, so they encode to exactly 24 characters and need no padding.
  const std::string nonce = base64url_encode_unpadded(random_bytes(18));
  // The expected Host value is built from the port the listener really has, so the listener must
  // already be bound. The page stays in this coroutine's frame while the loop uses its strings.
  const SignInPage page =
      build_sign_in_page(fmt::format("127.0.0.1:{}", local.port()), nonce, ticket, browser_url);
  asio::steady_timer lifetime(co_await asio::this_coro::executor, config.lifetime);
  co_await (accept_sign_in_page_requests(listener, page.response, page.expected_host, config) ||
            lifetime.async_wait(use_tuple));
  // The listener closes here: the address stops answering.
}

}  // namespace qb::account
