// The local sign-in page's request reader: a browser (or any local program) sends the input over a
// real loopback connection to the page server, which reads the request head under its cap and answers
// only a request its rules accept; the rules are also tried on the input directly.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "account/sign_in_page.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const std::string kHost = "127.0.0.1:8000";
const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

asio::awaitable<void> send(tcp::acceptor& acceptor, std::string request) {
  boost::system::error_code ec;
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(acceptor.local_endpoint(), asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) {
    co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::string answer;
    co_await asio::async_read(socket, asio::dynamic_buffer(answer, 65536), asio::redirect_error(asio::use_awaitable, ec));
    // Only an accepted request is answered, and then with the page's bytes.
    const bool accepted = qb::account::check_sign_in_page_request(request, kHost);
    if (!answer.empty() && (answer != kResponse || !accepted)) __builtin_trap();
  }
  acceptor.close(ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string request(reinterpret_cast<const char*>(data), size);
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  qb::account::SignInPageConfig config;
  config.request_time = std::chrono::milliseconds(300);
  config.write_time = std::chrono::milliseconds(300);
  asio::co_spawn(io, qb::account::accept_sign_in_page_requests(acceptor, kResponse, kHost, config), asio::detached);
  asio::co_spawn(io, send(acceptor, std::move(request)), asio::detached);
  io.run();
  return 0;
}
