#include "tls/loopback_server.hpp"

#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

namespace qb::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::query() const {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

ScriptedReply ScriptedReply::json(unsigned status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::text(unsigned status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  reply.body = std::move(body);
  return reply;
}

struct LoopbackServer::Impl {
  asio::io_context io{1};
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string bind_address;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Handler handler;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  std::size_t stall_closes = 0;

  void note(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  template <class Stream>
  asio::awaitable<bool> write(Stream& stream, std::string_view bytes) {
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), use_tuple);
    co_return !ec;
  }

  // Sleeps, ending early when the peer closes the connection; true when the peer closed it.
  template <class Stream>
  asio::awaitable<bool> stall(Stream& stream, std::chrono::milliseconds span) {
    asio::steady_timer timer(co_await asio::this_coro::executor, span);
    char byte = 0;
    auto outcome = co_await (timer.async_wait(use_tuple) ||
                             stream.async_read_some(asio::buffer(&byte, 1), use_tuple));
    co_return outcome.index() == 1;
  }

  template <class Stream>
  asio::awaitable<bool> send_body_part(Stream& stream, std::string_view part, ScriptedReply::Framing framing) {
    if (part.empty()) co_return true;
    if (framing == ScriptedReply::Framing::chunked) {
      co_return co_await write(stream, fmt::format("{:x}\r\n{}\r\n", part.size(), part));
    }
    co_return co_await write(stream, part);
  }

  // Answers one request; false ends the connection.
  template <class Stream>
  asio::awaitable<bool> answer(Stream& stream, const ScriptedReply& reply, bool keep_alive) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (reply.delay_before_headers.count() > 0) {
      timer.expires_after(reply.delay_before_headers);
      co_await timer.async_wait(use_tuple);
    }
    if (reply.close_without_reply) co_return false;
    std::string reason = reply.reason;
    if (reason.empty()) {
      auto phrase = http::obsolete_reason(static_cast<http::status>(reply.status));
      reason.assign(phrase.data(), phrase.size());
      if (reason == "<unknown-status>") reason = "Status";
    }
    std::string head;
    for (unsigned interim : reply.interim_statuses) head += fmt::format("HTTP/1.1 {} Interim\r\n\r\n", interim);
    head += fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason);
    for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
    switch (reply.framing) {
      case ScriptedReply::Framing::content_length:
        head += fmt::format("Content-Length: {}\r\n", reply.content_length.value_or(std::to_string(reply.body.size())));
        break;
      case ScriptedReply::Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
      case ScriptedReply::Framing::close_delimited:
        head += "Connection: close\r\n";
        break;
    }
    head += "\r\n";
    if (!co_await write(stream, head)) co_return false;
    std::string_view body = reply.body;
    if (reply.stall_after) {
      const auto first = body.substr(0, std::min(*reply.stall_after, body.size()));
      if (!co_await send_body_part(stream, first, reply.framing)) co_return false;
      body.remove_prefix(first.size());
      if (co_await stall(stream, reply.stall_for)) {
        note([&] { ++stall_closes; });
        co_return false;
      }
      if (reply.drop_after_stall) co_return false;
    }
    if (!co_await send_body_part(stream, body, reply.framing)) co_return false;
    if (reply.framing == ScriptedReply::Framing::chunked && !co_await write(stream, "0\r\n\r\n")) co_return false;
    co_return keep_alive && reply.framing != ScriptedReply::Framing::close_delimited;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, std::string server_name) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (ec) co_return;
      const auto& message = parser.get();
      RecordedRequest record;
      record.method = std::string(message.method_string());
      record.target = std::string(message.target());
      for (const auto& field : message) record.headers.emplace_back(field.name_string(), field.value());
      record.body = message.body();
      record.server_name = server_name;
      Handler current;
      {
        std::lock_guard lock(mutex);
        current = handler;
      }
      ScriptedReply reply = ScriptedReply::text(404, "not found");
      if (current) reply = current(record);
      note([&] { requests.push_back(record); });
      if (!co_await answer(stream, reply, message.keep_alive())) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    note([&] { ++connections; });
    if (!tls) {
      co_await serve(socket, "");
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
    if (ec) co_return;
    beast::get_lowest_layer(stream).expires_never();
    const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    std::string server_name;
    if (sni) server_name = sni;
    co_await serve(stream, std::move(server_name));
    // A close-delimited body ends with the TLS close alert, so the client can tell it from a cut.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(use_tuple);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

LoopbackServer::LoopbackServer(ServerOptions options, Handler handler) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->bind_address = options.bind_address;
  if (options.ca || options.certificate) {
    const IssuedCertificate issued = options.certificate ? *options.certificate : options.ca->issue(options.names);
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(issued.certificate_pem));
    impl_->tls->use_private_key(asio::buffer(issued.private_key_pem), ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address(options.bind_address), options.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

LoopbackServer::~LoopbackServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::origin() const {
  const bool v6 = impl_->bind_address.find(':') != std::string::npos;
  return origin_for(v6 ? "[" + impl_->bind_address + "]" : impl_->bind_address);
}

std::string LoopbackServer::origin_for(std::string_view host) const {
  return fmt::format("{}://{}:{}", impl_->tls ? "https" : "http", host, impl_->port);
}

void LoopbackServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

std::size_t LoopbackServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::size_t LoopbackServer::closed_during_stall() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stall_closes;
}

bool LoopbackServer::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    std::unique_lock lock(impl_->mutex);
    if (impl_->changed.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= until) {
      lock.unlock();
      return pred();
    }
  }
}

void LoopbackServer::stop_accepting() {
  std::promise<void> done;
  asio::post(impl_->io, [&] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    done.set_value();
  });
  done.get_future().wait();
}

std::uint16_t unused_loopback_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace qb::standin
