#pragma once
// Long file work of the self-update and the installation (hashing a whole executable, the waits of an
// executable replacement, copying) runs on a blocking pool, never on a runtime worker: the awaiting
// task resumes on its own executor once the work is done.
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qb::launcher_install {

// The process's blocking pool (util/blocking_pool.hpp), for callers that bring none of their own (the
// core passes its blocking pool).
boost::asio::any_io_executor default_blocking_executor();

namespace detail {
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> call_on_pool(F work) {
  co_return work();
}
}  // namespace detail

// Callers pass a named callable (std::move of a local): g++ 12 destroys a temporary that stands inside a
// co_await expression twice.
//
// The work cannot be interrupted, so no cancellation is handed to the pool (that hand-over would point
// into the awaiting task's slot from another thread): a task dropped meanwhile resumes once the work is
// over and ends at its next wait.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(boost::asio::any_io_executor pool, F work) {
  auto call = detail::call_on_pool(std::move(work));
  co_return co_await boost::asio::co_spawn(
      pool, std::move(call),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

}  // namespace qb::launcher_install
