#pragma once
// A broadcast channel of text lines: every receiver gets each line sent after it subscribed, in the
// order sent. A receiver keeps at most `capacity` unread lines; when more arrive the oldest are
// dropped and its next receive reports that it fell behind. The channel closes when its last sender
// is gone. Senders may send from any thread; each receiver is read on its own executor.
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace qb::integration {

struct BroadcastItem {
  enum class Kind { Line, Lagged, Closed } kind = Kind::Closed;
  std::string text;  // for Line
};

class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  // The next line, the lag report, or Closed once every sender is gone and nothing is left. A
  // cancelled wait gives Closed too.
  boost::asio::awaitable<BroadcastItem> receive();
  // Whether receive would complete at once.
  [[nodiscard]] bool ready() const;
  // Waits until ready without taking anything, so a wait that loses a race against another one
  // (and is cancelled, or completes unseen) costs no line. Ends early when cancelled.
  boost::asio::awaitable<void> wait_ready();
  // The next item; only when ready.
  BroadcastItem take();

  struct Queue;

 private:
  friend class BroadcastSender;
  std::shared_ptr<Queue> queue_;
};

class BroadcastSender {
 public:
  // A channel of the given capacity; its first receiver is not kept.
  static BroadcastSender open(std::size_t capacity);

  BroadcastSender() = default;
  void send(std::string line) const;
  // A receiver read on the executor; it gets the lines sent from now on.
  BroadcastReceiver subscribe(boost::asio::any_io_executor executor) const;
  [[nodiscard]] bool valid() const { return static_cast<bool>(hold_); }
  void reset() { hold_.reset(); }

  struct State;
  struct Hold;

 private:
  std::shared_ptr<Hold> hold_;  // the channel closes when the last copy goes
};

}  // namespace qb::integration
