#pragma once
// The window thread's event loop over GLib's main context. Other threads post AppEvents into one
// unbounded queue and wake the context once; the deadlines of the about-to-wait step are one GLib
// timeout, re-armed after every turn. Nothing here knows the application state.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app_state/app_event.hpp"
#include "events/event_sink.hpp"
#include "app_state/app_state.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace qb::shell {

// The loop's proxy: post() from any thread; false once the loop has ended.
class QueueEventProxy final : public AppEventProxy {
 public:
  explicit QueueEventProxy(GMainContext* context) : context_(context) {}
  bool post(AppEvent event) override;
  // On the window thread: the events queued so far, in arrival order.
  std::deque<AppEvent> take();
  // Later posts fail and are dropped.
  void close();

 private:
  std::mutex mutex_;
  std::deque<AppEvent> queue_;
  bool closed_ = false;
  bool wake_pending_ = false;
  GMainContext* context_;
};

// The core's events through the same queue.
class CoreEventProxy final : public core::WindowEventProxy {
 public:
  explicit CoreEventProxy(std::shared_ptr<AppEventProxy> inner) : inner_(std::move(inner)) {}
  bool post(core::CoreEvent event) override { return inner_->post(AppEvent(std::move(event))); }

 private:
  std::shared_ptr<AppEventProxy> inner_;
};

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  std::shared_ptr<QueueEventProxy> proxy() const { return proxy_; }
  void exit(int code = 0) {
    exiting_ = true;
    exit_code_ = code;
  }
  bool exiting() const { return exiting_; }

  struct Handlers {
    std::function<void()> resumed;                       // once, before the first turn
    std::function<void(AppEvent)> user_event;            // each queued event
    std::function<std::optional<Instant>()> about_to_wait;  // the next wake-up, or none
    std::function<void()> exiting;                       // once, when the loop ends
  };
  // Runs until exit(); returns the exit code.
  int run(const Handlers& handlers);

 private:
  void arm(std::optional<Instant> deadline);
  GMainContext* context_;
  std::shared_ptr<QueueEventProxy> proxy_;
  GSource* timeout_ = nullptr;
  std::optional<Instant> armed_for_;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace qb::shell
