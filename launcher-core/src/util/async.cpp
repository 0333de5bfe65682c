/*
 * Starts coroutines that run apart from their caller and lets other code end them through a
 * handle. The handle and the completion handler share one State, which keeps the signal alive
 * while the task runs.
 */
#include "util/async.hpp"

#include <boost/asio/post.hpp>

#include "util/blocking_pool.hpp"

namespace qb {

namespace asio = boost::asio;

void TaskHandle::abort() const {
  if (!state_ || finished()) return;
  asio::post(state_->executor, [state = state_] {
    // The task may have ended since the check above, so done is read again on the executor before
    // the signal is used.
    if (!state->done.load(std::memory_order_acquire)) state->signal.emit(asio::cancellation_type::terminal);
  });
}

TaskHandle spawn_task(asio::any_io_executor executor, asio::awaitable<void> work) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>(executor);
  asio::co_spawn(executor, std::move(work),
                 asio::bind_cancellation_slot(handle.state_->signal.slot(), [state = handle.state_](std::exception_ptr e) {
                   state->done.store(true, std::memory_order_release);
                   if (!e) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const boost::system::system_error& error) {
                     // An aborted wait is the expected end; anything else leaves through the
                     // thread that runs the executor.
                     if (error.code() != asio::error::operation_aborted) throw;
                   }
                 }));
  return handle;
}

asio::awaitable<bool> task_aborted() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

asio::any_io_executor default_blocking_executor() { return blocking_pool().get_executor(); }

}  // namespace qb
