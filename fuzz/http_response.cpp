// The HTTP client's response reader against a peer that answers with the input, byte for byte, over
// a real loopback connection: status line, fields, chunked or length framing, then the close.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>

#include "net/http_client.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Built on the first call and shared by later inputs; value() throws if the build fails, so the
// run ends at once rather than going on without a client.
const qb::net::HttpClient& client() {
  static const qb::net::HttpClient c = [] {
    qb::net::HttpClientBuilder builder;
    // io.run() returns only when both coroutines have ended, so these short limits keep a stalled
    // exchange from holding up the run.
    builder.read_timeout = std::chrono::milliseconds(500);
    builder.request_timeout = std::chrono::milliseconds(2000);
    return qb::net::build_http_client(builder).value();
  }();
  return c;
}

// Takes one connection and waits for the blank line that ends the request head before replying.
// The acceptor is held by reference and must outlive the coroutine; the entry function's io.run()
// sees to that.
asio::awaitable<void> answer(tcp::acceptor& acceptor, std::string reply) {
  boost::system::error_code ec;
  tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  std::string request;
  co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n",
                                  asio::redirect_error(asio::use_awaitable, ec));
  co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  // Ending the sending side marks the end of a body that has neither a length nor chunks.
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> ask(std::uint16_t port, bool head) {
  qb::net::HttpRequest request;
  request.method = head ? "HEAD" : "GET";
  request.url = boost::urls::url(boost::urls::parse_uri("http://127.0.0.1:" + std::to_string(port) + "/x").value());
  auto response = co_await client().send(std::move(request));
  if (!response) co_return;
  (void)response->header("content-range");
  (void)response->content_length();
  (void)co_await response->read_body(65536);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The method byte must exist before data[0] is read; a single byte is enough and gives an empty
  // reply.
  if (size == 0) return 0;
  // The first byte picks the method, the rest is the reply.
  const bool head = (data[0] & 1) != 0;
  // An input starting with '1' (0x31, odd) asks with HEAD, one starting with '0' (0x30) with GET;
  // that byte is not part of the reply.
  std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  asio::io_context io;
  // Port 0 lets the system pick a free port, and the listener is open before either coroutine
  // runs, so the connect cannot come too early.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  asio::co_spawn(io, answer(acceptor, std::move(reply)), asio::detached);
  asio::co_spawn(io, ask(port, head), asio::detached);
  io.run();
  return 0;
}
