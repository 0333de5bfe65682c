#pragma once
// The core loop under test: the real core thread (two workers, the blocking pool, the loop on its
// strand) over a temporary data root, with the window's side recorded. Subsystems are the real ones
// on loopback unless a test puts a controlled completion in place of one entry.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "account/stored_session.hpp"
#include "core/command_queue.hpp"
#include "core/core_services.hpp"
#include "core/core_thread.hpp"
#include "events/event_sink.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The signed-in player of the tests, with a session token of the service's form.
inline account::StoredSession owl(std::uint64_t expires) { return {"Calm_Owl", std::string(43, 'a'), expires}; }

// One line per event, for comparing what reached the window with a table.
std::string describe(const core::CoreEvent& event);

// The window's side: every event posted, and a wait for what a test expects.
class EventRecorder final : public core::WindowEventProxy {
 public:
  bool post(core::CoreEvent event) override;
  // The descriptions once there are at least `count` of them (fails the test after `limit`).
  std::vector<std::string> wait_for_count(std::size_t count, std::chrono::milliseconds limit = 30s);
  // The descriptions once one equal to `line` (or starting with it, with `prefix`) is among those from
  // position `from` on.
  std::vector<std::string> wait_for(const std::string& line, std::chrono::milliseconds limit = 30s);
  std::vector<std::string> wait_for_from(std::size_t from, const std::string& line, bool prefix = false,
                                         std::chrono::milliseconds limit = 60s);
  std::vector<std::string> lines() const;
  std::vector<core::CoreEvent> events() const;
  // Without copying the record: waits for `count` events, then tells whether `line` is among them.
  bool wait_for_count_then_contains(std::size_t count, const std::string& line,
                                    std::chrono::milliseconds limit = 30s);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<core::CoreEvent> events_;
  std::vector<std::string> lines_;
  std::size_t seen_until_ = 0;
};

// One completion per call that the test gives when it wants: the call awaits until then. Each call's
// end (completed or dropped) is counted, so a test can see that a dropped call left nothing running.
template <class T>
class ControlledCall {
 public:
  boost::asio::awaitable<T> wait() {
    auto executor = co_await boost::asio::this_coro::executor;
    auto channel = std::make_shared<Channel>(executor, 1);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(channel);
    }
    changed_.notify_all();
    struct Ended {
      ControlledCall* self;
      ~Ended() {
        {
          std::lock_guard lock(self->mutex_);
          ++self->ended_;
        }
        self->changed_.notify_all();
      }
    } ended{this};
    co_return co_await channel->async_receive(boost::asio::use_awaitable);
  }

  // Waits until the nth call (1-based) has started.
  void wait_started(std::size_t n) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return calls_.size() >= n; })) << "call " << n << " never came";
  }
  // Waits until `n` calls have ended.
  void wait_ended(std::size_t n) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return ended_ >= n; })) << "only " << ended_ << " calls ended";
  }
  // Completes the nth call (1-based) with the value, on the call's own executor.
  void complete(std::size_t n, T value) {
    wait_started(n);
    std::lock_guard lock(mutex_);
    // A call that has ended (dropped) has no channel any more: the value goes nowhere.
    if (auto channel = calls_.at(n - 1).lock()) {
      auto executor = channel->get_executor();
      boost::asio::post(executor, [channel = std::move(channel), value = std::move(value)]() mutable {
        (void)channel->try_send(boost::system::error_code{}, std::move(value));
      });
    }
  }
  std::size_t started() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  std::size_t ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  using Channel = boost::asio::experimental::channel<void(boost::system::error_code, T)>;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Only weakly: a channel lives on the core's runtime and must not outlive it.
  std::vector<std::weak_ptr<Channel>> calls_;
  std::size_t ended_ = 0;
};

// What the desktop shows of the game: a window of a process, an answer on the game's instance lock.
struct GameDesk {
  enum class Lock { NoGame, Answers, Fails };
  std::atomic<std::uint32_t> window_pid{0};
  std::atomic<Lock> lock{Lock::NoGame};
  std::atomic<int> asked{0};      // activations on the instance lock
  std::atomic<int> closed{0};     // close requests that reached a window
  std::atomic<int> raised{0};     // windows brought forward
  std::atomic<int> followed{0};   // games followed by the watcher

  // Waits until the desk has been searched for a game window `n` times.
  void wait_searched(int n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return searches >= n; }));
  }
  std::mutex mutex;
  std::condition_variable changed;
  int searches = 0;
};

// Plugs the desk into the services in place of the real window and lock calls.
void use_desk(core::CoreServices& services, const std::shared_ptr<GameDesk>& desk);

class CoreHarness {
 public:
  CoreHarness();
  ~CoreHarness();

  // The data root (QUILLBROOK_ROOT) and the services the loop is started with.
  const fs::path& root() const { return root_.path(); }
  const IsolatedUser& user() const { return user_; }

  void start(core::CoreServices services);
  bool send(core::UiCommand command);
  // Drops the sender only: the loop ends once the commands already queued are handled.
  void drop_sender() { sender_.reset(); }
  // Drops the sender and waits for the core thread to end.
  void close();

  EventRecorder& window() { return *window_; }

 private:
  IsolatedUser user_;
  TempDir root_;
  EnvGuard root_env_;
  std::shared_ptr<EventRecorder> window_ = std::make_shared<EventRecorder>();
  std::optional<core::CommandSender> sender_;
  std::thread core_;
};

}  // namespace qb::test
