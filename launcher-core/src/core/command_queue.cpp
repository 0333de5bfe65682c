#include "core/command_queue.hpp"

#include <deque>
#include <functional>
#include <mutex>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace qb::core {

namespace detail {

using Completion = std::move_only_function<void(boost::system::error_code, std::optional<UiCommand>)>;

// One suspended receive. It is completed exactly once: by a send, by the last sender leaving, or
// by cancellation, whichever takes it out of the state first (under the state's mutex).
struct Waiter {
  Completion complete;
};

struct CommandQueueState {
  std::mutex mutex;
  std::deque<UiCommand> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<Waiter> waiter;
};

// Completes a waiting receive under the state's mutex. The completion posts to the core's runtime and
// signals one of its threads, and dropping the waiter gives back the runtime's work count; the core's
// end takes the same mutex when it drops the receiver, so the runtime is never destroyed while a sender
// is still inside it.
void complete_locked(std::shared_ptr<Waiter> waiter, std::optional<UiCommand> value,
                     boost::system::error_code error = {}) {
  if (!waiter) return;
  Completion complete = std::move(waiter->complete);
  waiter.reset();
  complete(error, std::move(value));
}

}  // namespace detail

using detail::CommandQueueState;

CommandSender::CommandSender(std::shared_ptr<CommandQueueState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

CommandSender::CommandSender(const CommandSender& other) : state_(other.state_) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

CommandSender& CommandSender::operator=(const CommandSender& other) {
  if (this != &other) {
    CommandSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

CommandSender::~CommandSender() { release(); }

void CommandSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // The last sender is gone while the receiver waits on an empty queue: that is the end.
    if (--state_->senders == 0) detail::complete_locked(std::move(state_->waiter), std::nullopt);
  }
  state_.reset();
}

bool CommandSender::send(UiCommand command) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_alive) return false;
  if (state_->waiter) {
    detail::complete_locked(std::move(state_->waiter), std::move(command));
  } else {
    state_->items.push_back(std::move(command));
  }
  return true;
}

CommandReceiver& CommandReceiver::operator=(CommandReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

CommandReceiver::~CommandReceiver() { release(); }

void CommandReceiver::release() {
  if (!state_) return;
  std::deque<UiCommand> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->items);
    // A receive still waiting when the receiver goes ends here, on the core's side while its
    // runtime still exists; left in the state, the window's last sender would complete it later
    // into a runtime that is gone.
    detail::complete_locked(std::move(state_->waiter), std::nullopt, asio::error::operation_aborted);
  }
  state_.reset();
}

std::optional<UiCommand> CommandReceiver::try_receive() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->items.empty()) return std::nullopt;
  UiCommand command = std::move(state_->items.front());
  state_->items.pop_front();
  return command;
}

asio::awaitable<std::optional<UiCommand>> CommandReceiver::receive() {
  auto state = state_;
  if (!state) co_return std::nullopt;

  auto initiation = [state](auto handler) {
    auto executor = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
    auto slot = asio::get_associated_cancellation_slot(handler);

    // The completion always runs on the handler's executor, never inside send() on the window
    // thread; the tracked executor keeps the runtime alive while the receive waits.
    auto waiter = std::make_shared<detail::Waiter>();
    waiter->complete = [executor, handler = std::move(handler)](boost::system::error_code ec,
                                                                 std::optional<UiCommand> value) mutable {
      asio::post(executor, [handler = std::move(handler), ec, value = std::move(value)]() mutable {
        std::move(handler)(ec, std::move(value));
      });
    };

    std::unique_lock lock(state->mutex);
    if (!state->items.empty()) {
      UiCommand command = std::move(state->items.front());
      state->items.pop_front();
      lock.unlock();
      waiter->complete({}, std::move(command));
      return;
    }
    if (state->senders == 0) {
      lock.unlock();
      waiter->complete({}, std::nullopt);
      return;
    }
    state->waiter = waiter;
    lock.unlock();

    if (slot.is_connected()) {
      // The slot may fire after a send already took this waiter; it then finds nothing to cancel.
      std::weak_ptr<CommandQueueState> weak = state;
      slot.assign([weak, waiter](asio::cancellation_type) {
        auto st = weak.lock();
        if (!st) return;
        std::shared_ptr<detail::Waiter> taken;
        {
          std::lock_guard guard(st->mutex);
          if (st->waiter == waiter) taken = std::move(st->waiter);
        }
        if (taken) taken->complete(asio::error::operation_aborted, std::nullopt);
      });
    }
  };

  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(boost::system::error_code, std::optional<UiCommand>)>(
      std::move(initiation), asio::use_awaitable);
}

std::pair<CommandSender, CommandReceiver> make_command_queue() {
  auto state = std::make_shared<CommandQueueState>();
  return {CommandSender(state), CommandReceiver(state)};
}

}  // namespace qb::core
