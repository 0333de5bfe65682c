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
#include <boost/asio/post.hpp>

namespace qb::integration {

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

}  // namespace qb::integration
