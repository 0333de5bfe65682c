#pragma once
// How work runs in the core: the strands of the runtime's task trees, their cancellation, the tasks
// that outlive the call that starts them, and the hand-over of blocking work to the blocking pool.
//
// Which work may run on a runtime worker: only work that never blocks. The runtime's two workers
// serve every task of the process, so a task runs on one only between its waits (sockets, timers,
// channels, child processes), for parsing and short computation. File work (reading, writing,
// flushing, copying, hashing a whole file, listing or removing a tree), the system resolver, searches
// of the desktop's windows, the game's instance lock and every other blocking wait run on the blocking
// pool (util/blocking_pool.hpp) through run_blocking, and the task resumes on its own executor once
// the work is done.
//
// Two rules every task of the runtime follows. The runtime runs on two worker threads, so a task
// tree whose parts share state (a select, its timer and the socket completions under it; a phase and
// the range tasks it starts) runs on a strand of its own: its parts never run on both workers at
// once, and cancelling one part is an ordinary call on that strand. And a task that is dropped ends
// at its next wait by an exception; every other failure is a Result.
#include <atomic>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace qb {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The executor under a strand (the runtime's own), so that a new strand beside it is a sibling that
// may run in parallel with it, not a strand inside it.
inline boost::asio::any_io_executor runtime_executor(const boost::asio::any_io_executor& executor) {
  if (const auto* strand = executor.target<Strand>()) return strand->get_inner_executor();
  if (const auto* strand = executor.target<boost::asio::strand<boost::asio::io_context::executor_type>>()) {
    return strand->get_inner_executor();
  }
  return executor;
}

// A fresh strand on the runtime of the given executor.
inline Strand new_strand(const boost::asio::any_io_executor& executor) {
  return boost::asio::make_strand(runtime_executor(executor));
}

// Runs the work on the given strand and gives its result. A cancellation of the awaiting task reaches
// the work on that strand; the awaiting task resumes only once the work ended. T must be
// default-constructible (the runtime's hand-over needs it).
//
// The cancellation is carried by a signal of its own that the hand-over to the other strand keeps
// alive: co_spawn's own forwarding hands the other strand a pointer into the awaiting task's slot,
// which that task frees when it resumes first, a use-after-free whenever the work ends just as the
// cancellation arrives.
template <class T>
boost::asio::awaitable<T> run_on(Strand strand, boost::asio::awaitable<T> work) {
  struct Forward {
    boost::asio::cancellation_signal signal;
  };
  auto forward = std::make_shared<Forward>();
  boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  auto parent = state.slot();
  if (parent.is_connected()) {
    parent.assign([forward, strand](boost::asio::cancellation_type type) {
      boost::asio::dispatch(strand, [forward, type] { forward->signal.emit(type); });
    });
  }
  co_return co_await boost::asio::co_spawn(
      strand, std::move(work), boost::asio::bind_cancellation_slot(forward->signal.slot(), boost::asio::use_awaitable));
}

// Runs the work as a task tree on a strand of its own (run_on a new strand).
template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> work) {
  const auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await run_on(new_strand(executor), std::move(work));
}

// A task dropped while its last operation was completing sees that operation fail or finish; it ends
// here, the way its next wait would end it.
inline boost::asio::awaitable<void> end_if_dropped() {
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

// True once the running task has been asked to end.
boost::asio::awaitable<bool> task_aborted();

// The process's blocking pool (util/blocking_pool.hpp), for callers that bring none of their own (the
// core passes its blocking pool).
boost::asio::any_io_executor default_blocking_executor();

namespace detail {
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> call_on_pool(F work) {
  co_return work();
}
}  // namespace detail

// Runs blocking work on the pool and gives its result; the awaiting task resumes on its own executor
// once the work is done, and an exception of the work is rethrown there. Callers pass a named callable
// (std::move of a local): g++ 12 destroys a temporary that stands inside a co_await expression twice.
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

// A task that outlives the call that starts it (the bridge's accept loop, the start-stage monitor, the
// exit watcher), on its own executor, with a handle through which another task aborts it.
class TaskHandle {
 public:
  TaskHandle() = default;

  // Asks the task to end at its next suspension point. Safe from any thread: the request is carried
  // out on the task's own executor. Nothing happens once the task has ended.
  void abort() const;
  [[nodiscard]] bool finished() const { return !state_ || state_->done.load(std::memory_order_acquire); }
  [[nodiscard]] bool valid() const { return static_cast<bool>(state_); }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}
    boost::asio::any_io_executor executor;
    boost::asio::cancellation_signal signal;  // touched only on `executor`
    std::atomic<bool> done{false};
  };
  friend TaskHandle spawn_task(boost::asio::any_io_executor executor, boost::asio::awaitable<void> work);
  std::shared_ptr<State> state_;
};

// Starts the work on the executor (a strand, so the task's own steps never run at once). A task that
// ends by its abort ends quietly; any other exception is a bug and ends the process.
TaskHandle spawn_task(boost::asio::any_io_executor executor, boost::asio::awaitable<void> work);

}  // namespace qb
