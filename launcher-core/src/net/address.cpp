#include "net/address.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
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

// One lookup's result, handed from the lookup thread to the coroutine that waits for it. While the
// coroutine waits, its completion holds the runtime's work, so the runtime is alive when the result
// is posted to it. Once the coroutine has given up (its limit ran out), the lookup thread finds no
// waiter and touches nothing of the runtime: a lookup may outlive the runtime that asked for it.
using Completion = std::move_only_function<void(boost::system::error_code, ResolveResult)>;

struct LookupState {
  std::mutex mutex;
  std::optional<ResolveResult> result;
  Completion waiter;
};

void deliver(const std::shared_ptr<LookupState>& state, ResolveResult result) {
  Completion waiter;
  {
    std::lock_guard lock(state->mutex);
    if (!state->waiter) {
      state->result = std::move(result);
      return;
    }
    waiter = std::exchange(state->waiter, nullptr);
  }
  waiter({}, std::move(result));
}

// Only a cancellation (the limit ran out first) ends the wait with an error, thrown as operation_aborted.
asio::awaitable<ResolveResult> await_lookup(std::shared_ptr<LookupState> state) {
  auto initiation = [state](auto handler) {
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto slot = asio::get_associated_cancellation_slot(handler);
    Completion complete = [executor, handler = std::move(handler)](boost::system::error_code ec,
                                                                   ResolveResult result) mutable {
      asio::post(executor, [handler = std::move(handler), ec, result = std::move(result)]() mutable {
        std::move(handler)(ec, std::move(result));
      });
    };
    std::unique_lock lock(state->mutex);
    if (state->result) {
      ResolveResult result = std::move(*state->result);
      lock.unlock();
      complete({}, std::move(result));
      return;
    }
    state->waiter = std::move(complete);
    lock.unlock();
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<LookupState>(state)](asio::cancellation_type) {
        auto st = weak.lock();
        if (!st) return;
        Completion taken;
        {
          std::lock_guard guard(st->mutex);
          taken = std::exchange(st->waiter, nullptr);
        }
        if (taken) taken(asio::error::operation_aborted, ResolveResult{});
      });
    }
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(boost::system::error_code, ResolveResult)>(std::move(initiation),
                                                                                          asio::use_awaitable);
}

asio::awaitable<ResolveResult> run_lookup(std::string host, std::uint16_t port,
                                          std::optional<std::chrono::milliseconds> limit) {
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<LookupState>();
  asio::post(lookup_pool(), [state, host = std::move(host), port] { deliver(state, blocking_resolve(host, port)); });
  if (!limit) co_return co_await await_lookup(state);
  asio::steady_timer timer(executor, *limit);
  auto outcome = co_await (await_lookup(state) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return std::unexpected(ResolveError{true, "timed out"});
  co_return std::move(std::get<0>(outcome));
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
