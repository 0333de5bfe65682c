#include "shell/event_loop.hpp"

#include <glib.h>

#include <chrono>

namespace qb::shell {

bool QueueEventProxy::post(AppEvent event) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(event));
    // One wake-up for a whole batch: the loop takes every queued event when it wakes.
    wake = !std::exchange(wake_pending_, true);
  }
  if (wake) g_main_context_wakeup(context_);
  return true;
}

std::deque<AppEvent> QueueEventProxy::take() {
  std::lock_guard lock(mutex_);
  wake_pending_ = false;
  return std::exchange(queue_, {});
}

void QueueEventProxy::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

EventLoop::EventLoop() : context_(g_main_context_default()), proxy_(std::make_shared<QueueEventProxy>(context_)) {}

EventLoop::~EventLoop() {
  proxy_->close();
  arm(std::nullopt);
}

namespace {
gboolean on_timeout(gpointer) { return G_SOURCE_CONTINUE; }  // waking the context is all it does
}  // namespace

void EventLoop::arm(std::optional<Instant> deadline) {
  if (deadline == armed_for_ && (timeout_ != nullptr) == deadline.has_value()) return;
  if (timeout_) {
    g_source_destroy(timeout_);
    g_source_unref(timeout_);
    timeout_ = nullptr;
  }
  armed_for_ = deadline;
  if (!deadline) return;
  const auto now = MonotonicClock::now();
  const auto wait = *deadline > now ? std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count() : 0;
  timeout_ = g_timeout_source_new(guint(std::min<long long>(wait, 86400000)));
  g_source_set_callback(timeout_, on_timeout, nullptr, nullptr);
  g_source_attach(timeout_, context_);
}

int EventLoop::run(const Handlers& h) {
  if (h.resumed) h.resumed();
  while (!exiting_) {
    for (auto& event : proxy_->take()) {
      if (h.user_event) h.user_event(std::move(event));
    }
    if (exiting_) break;
    const std::optional<Instant> next = h.about_to_wait ? h.about_to_wait() : std::nullopt;
    if (exiting_) break;
    arm(next);
    g_main_context_iteration(context_, TRUE);
    // What is ready now, in a bounded batch: a steady stream of window events never starves the
    // queue and the deadlines.
    for (int i = 0; i < 64 && !exiting_ && g_main_context_pending(context_); ++i) g_main_context_iteration(context_, FALSE);
    // A fired timeout is re-armed from the new deadlines next turn.
    if (armed_for_ && *armed_for_ <= MonotonicClock::now()) arm(std::nullopt);
  }
  proxy_->close();
  if (h.exiting) h.exiting();
  arm(std::nullopt);
  return exit_code_;
}

}  // namespace qb::shell
