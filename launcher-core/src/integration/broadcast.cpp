#include "integration/broadcast.hpp"

#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qb::integration {

namespace asio = boost::asio;

// One receiver's unread lines; touched only on its executor.
struct BroadcastReceiver::Queue {
  Queue(asio::any_io_executor ex, std::size_t cap) : executor(ex), capacity(cap), wake(ex, 1) {}
  asio::any_io_executor executor;
  std::size_t capacity;
  std::deque<std::string> lines;
  bool lagged = false;
  bool closed = false;
  asio::experimental::channel<void(boost::system::error_code)> wake;

  void push(std::string line) {
    if (lines.size() == capacity) {
      lines.pop_front();
      lagged = true;
    }
    lines.push_back(std::move(line));
    (void)wake.try_send(boost::system::error_code{});
  }
  void close() {
    closed = true;
    (void)wake.try_send(boost::system::error_code{});
  }
};

struct BroadcastSender::State {
  std::size_t capacity = 16;
  std::mutex mutex;
  bool closed = false;
  std::vector<std::weak_ptr<BroadcastReceiver::Queue>> receivers;

  // The live receivers; forgets the gone ones.
  std::vector<std::shared_ptr<BroadcastReceiver::Queue>> live() {
    std::vector<std::shared_ptr<BroadcastReceiver::Queue>> out;
    std::erase_if(receivers, [&](const auto& weak) {
      auto q = weak.lock();
      if (!q) return true;
      out.push_back(std::move(q));
      return false;
    });
    return out;
  }
};

struct BroadcastSender::Hold {
  std::shared_ptr<State> state;
  ~Hold() {
    if (!state) return;
    std::vector<std::shared_ptr<BroadcastReceiver::Queue>> receivers;
    {
      std::lock_guard lock(state->mutex);
      state->closed = true;
      receivers = state->live();
    }
    for (auto& q : receivers) asio::post(q->executor, [q] { q->close(); });
  }
};

BroadcastSender BroadcastSender::open(std::size_t capacity) {
  BroadcastSender sender;
  auto state = std::make_shared<State>();
  state->capacity = capacity;
  sender.hold_ = std::shared_ptr<Hold>(new Hold{std::move(state)});
  return sender;
}

void BroadcastSender::send(std::string line) const {
  if (!hold_) return;
  std::vector<std::shared_ptr<BroadcastReceiver::Queue>> receivers;
  {
    std::lock_guard lock(hold_->state->mutex);
    receivers = hold_->state->live();
  }
  for (auto& q : receivers) asio::post(q->executor, [q, line] { q->push(line); });
}

BroadcastReceiver BroadcastSender::subscribe(asio::any_io_executor executor) const {
  BroadcastReceiver receiver;
  if (!hold_) return receiver;
  receiver.queue_ = std::make_shared<BroadcastReceiver::Queue>(executor, hold_->state->capacity);
  std::lock_guard lock(hold_->state->mutex);
  if (hold_->state->closed) {
    receiver.queue_->closed = true;
  } else {
    hold_->state->receivers.push_back(receiver.queue_);
  }
  return receiver;
}

bool BroadcastReceiver::ready() const { return !queue_ || queue_->lagged || !queue_->lines.empty() || queue_->closed; }

BroadcastItem BroadcastReceiver::take() {
  if (!queue_) return BroadcastItem{};
  Queue& q = *queue_;
  if (q.lagged) {
    q.lagged = false;
    return BroadcastItem{BroadcastItem::Kind::Lagged, {}};
  }
  if (!q.lines.empty()) {
    BroadcastItem item{BroadcastItem::Kind::Line, std::move(q.lines.front())};
    q.lines.pop_front();
    return item;
  }
  return BroadcastItem{};
}

asio::awaitable<void> BroadcastReceiver::wait_ready() {
  while (!ready()) {
    // A wake-up left over from a line already taken only sends this round again.
    const auto woken = co_await queue_->wake.async_receive(asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(woken)) co_return;  // cancelled
  }
}

asio::awaitable<BroadcastItem> BroadcastReceiver::receive() {
  auto waiting = wait_ready();
  co_await std::move(waiting);
  // A cancelled wait that found nothing reads as the end.
  co_return ready() ? take() : BroadcastItem{};
}

}  // namespace qb::integration
