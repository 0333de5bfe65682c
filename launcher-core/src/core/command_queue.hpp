#pragma once
// The unbounded multi-producer queue of UiCommands from the window to the core. A send never
// waits; it fails only when the receiver is gone. When the last sender is dropped the queue closes
// and the receiver, after the commands already queued, reports the end.

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "events/commands.hpp"

namespace qb::core {

namespace detail {
struct CommandQueueState;
}

class CommandSender {
public:
  CommandSender(const CommandSender& other);
  CommandSender& operator=(const CommandSender& other);
  CommandSender(CommandSender&& other) noexcept = default;
  CommandSender& operator=(CommandSender&& other) noexcept;
  ~CommandSender();

  // Queues the command; false when the core's receiver is gone (the command is dropped).
  bool send(UiCommand command) const;

private:
  friend std::pair<CommandSender, class CommandReceiver> make_command_queue();
  explicit CommandSender(std::shared_ptr<detail::CommandQueueState> state);
  void release();
  std::shared_ptr<detail::CommandQueueState> state_;
};

class CommandReceiver {
public:
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept;
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;
  ~CommandReceiver();

  // The next command, or none once every sender is gone and the queue is empty. Cancellation
  // through the awaiting coroutine's cancellation slot ends the wait without losing a command.
  boost::asio::awaitable<std::optional<UiCommand>> receive();

  // A command already queued, without waiting.
  std::optional<UiCommand> try_receive();

private:
  friend std::pair<CommandSender, CommandReceiver> make_command_queue();
  explicit CommandReceiver(std::shared_ptr<detail::CommandQueueState> state) : state_(std::move(state)) {}
  void release();
  std::shared_ptr<detail::CommandQueueState> state_;
};

std::pair<CommandSender, CommandReceiver> make_command_queue();

}  // namespace qb::core
