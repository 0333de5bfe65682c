// The overlay bridge's lines: the game (or any local program) sends the input over a real loopback
// connection, greeting first, then overlay lines, read under a small line cap; the line rules and
// the session answer are also tried on the input directly.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "integration/bridge.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The greeting's token for this run: seeds greet with "HELLO\tt\t1" or "SESSION\tt\t1".
const std::string kToken = "t";

asio::awaitable<void> serve(tcp::acceptor& acceptor, qb::integration::BroadcastSender& channel) {
  boost::system::error_code ec;
  tcp::socket stream = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  qb::integration::BridgeConfig config;
  config.greeting_timeout = std::chrono::milliseconds(300);
  config.line_cap = 256;
  config.fetch_game_session = [](qb::integration::BridgeSession) -> asio::awaitable<std::optional<std::string>> {
    co_return std::string(R"({"access_token":"a","name":"n","uuid":"u"})");
  };
  const auto session = std::make_shared<const qb::integration::BridgeSession>(qb::integration::BridgeSession{"n", "s"});
  (void)co_await qb::integration::serve_bridge_connection(std::move(stream), kToken,
                                                          channel.subscribe(co_await asio::this_coro::executor),
                                                          qb::core::EventSink{}, session, config);
  channel.reset();
}

asio::awaitable<void> send(tcp::endpoint to, std::string bytes) {
  boost::system::error_code ec;
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string answer;
  co_await asio::async_read(socket, asio::dynamic_buffer(answer, 65536), asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)qb::integration::parse_overlay_line(bytes);
  (void)qb::integration::session_answer(bytes);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto channel = qb::integration::BroadcastSender::open(qb::integration::kBridgeChannelCapacity);
  asio::co_spawn(io, serve(acceptor, channel), asio::detached);
  asio::co_spawn(io, send(acceptor.local_endpoint(), std::move(bytes)), asio::detached);
  io.run();
  return 0;
}
