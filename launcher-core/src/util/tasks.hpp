#pragma once
// Tasks that outlive the call that starts them (the bridge's accept loop, the start-stage monitor,
// the exit watcher), each on its own executor with a handle through which another task aborts it.
#include <atomic>
#include <exception>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qb {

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

// True once the running task has been asked to end.
boost::asio::awaitable<bool> task_aborted();

// The work on the pool; the awaiting task resumes on its own executor once it is done. The work is
// short and is never cancelled halfway: an abort takes effect at the task's next wait.
// (Not launcher_install::run_blocking: its co_spawn forwards an abort to the pool, and with Boost 1.81
// that forwarding may run after the awaiting frame has freed its slot.)
template <class T, class F>
boost::asio::awaitable<T> on_pool(boost::asio::any_io_executor pool, F work) {
  auto initiate = [pool, work = std::move(work)](auto handler) mutable {
    boost::asio::post(pool, [work = std::move(work), handler = std::move(handler)]() mutable {
      T result = work();
      const auto home = boost::asio::get_associated_executor(handler);
      boost::asio::dispatch(home, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  auto done = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(std::move(initiate),
                                                                                       boost::asio::use_awaitable);
  T result = co_await std::move(done);
  co_return result;
}

}  // namespace qb
