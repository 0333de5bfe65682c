#include "net/address.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace qb::net {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::string socket_address_text(const SocketAddress& address) {
  if (address.address.is_v6()) return fmt::format("[{}]:{}", address.address.to_string(), address.port);
  return fmt::format("{}:{}", address.address.to_string(), address.port);
}

namespace {

// Blocking queries run here, never on a runtime thread. Never destroyed: a query stuck in the system
// resolver must not hold up the process's exit.
asio::thread_pool& lookup_pool() {
  static auto* pool = new asio::thread_pool(4);
  return *pool;
}

ResolveResult blocking_resolve(const std::string& host, std::uint16_t port) {
  asio::ip::tcp::resolver resolver(lookup_pool().get_executor());
  boost::system::error_code ec;
  auto found = resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
  if (ec) return std::unexpected(ResolveError{false, ec.message()});
  AddressList list;
  for (const auto& entry : found) {
    list.push_back(SocketAddress{entry.endpoint().address(), entry.endpoint().port()});
  }
  return list;
}

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, ResolveResult)>;

asio::awaitable<ResolveResult> run_lookup(std::string host, std::uint16_t port,
                                          std::optional<std::chrono::milliseconds> limit) {
  auto executor = co_await asio::this_coro::executor;
  // The channel is shared with the pool's job, which may finish long after this coroutine gave up.
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::post(lookup_pool(), [channel, host = std::move(host), port] {
    channel->try_send(boost::system::error_code{}, blocking_resolve(host, port));
  });
  if (!limit) {
    auto [ec, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ResolveError{false, ec.message()});
    co_return std::move(result);
  }
  asio::steady_timer timer(executor, *limit);
  auto outcome = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return std::unexpected(ResolveError{true, "timed out"});
  auto [ec, result] = std::move(std::get<0>(outcome));
  if (ec) co_return std::unexpected(ResolveError{false, ec.message()});
  co_return std::move(result);
}

}  // namespace

asio::awaitable<ResolveResult> system_resolve(std::string host, std::uint16_t port) {
  return run_lookup(std::move(host), port, std::nullopt);
}

asio::awaitable<ResolveResult> system_resolve_within(std::string host, std::uint16_t port,
                                                     std::chrono::milliseconds limit) {
  return run_lookup(std::move(host), port, limit);
}

NameResolver system_name_resolver() {
  return [](std::string host) { return system_resolve(std::move(host), 0); };
}

}  // namespace qb::net
