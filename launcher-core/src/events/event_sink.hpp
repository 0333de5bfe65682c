#pragma once
// The EventSink: how every piece of core work reports a CoreEvent to the window. Two layers, one
// wrapping the other: log_and_forward_event writes failure-bearing events to the launcher event log
// of the data root resolved when the core started, then hands the event to post_event_to_window,
// which posts it through the window loop's proxy. A post after the loop has ended is dropped.

#include <filesystem>
#include <functional>
#include <memory>

#include "events/commands.hpp"

namespace qb::core {

// The window event loop's thread-safe proxy. post returns false once the loop is gone.
class WindowEventProxy {
public:
  virtual ~WindowEventProxy() = default;
  virtual bool post(CoreEvent event) = 0;
};

// One layer of the sink. Layers are immutable once built and safe to call from any thread.
class EventLayer {
public:
  virtual ~EventLayer() = default;
  virtual void handle(CoreEvent event) const = 0;
};

// Inner layer: posts the event to the window loop; drops it silently when the loop has ended.
class PostEventToWindow final : public EventLayer {
public:
  explicit PostEventToWindow(std::shared_ptr<WindowEventProxy> proxy) : proxy_(std::move(proxy)) {}
  void handle(CoreEvent event) const override;

private:
  std::shared_ptr<WindowEventProxy> proxy_;
};

// Outer layer: logs the failure-bearing events, then forwards every event unchanged.
class LogAndForwardEvent final : public EventLayer {
public:
  LogAndForwardEvent(std::filesystem::path data_root, std::shared_ptr<const EventLayer> inner)
      : data_root_(std::move(data_root)), inner_(std::move(inner)) {}
  void handle(CoreEvent event) const override;

private:
  std::filesystem::path data_root_;
  std::shared_ptr<const EventLayer> inner_;
};

// A shared, reference-counted, thread-safe callable taking one event by value. Every task holds
// its own copy.
class EventSink {
public:
  EventSink() = default;
  explicit EventSink(std::shared_ptr<const EventLayer> layer) : layer_(std::move(layer)) {}

  // By-reference form: the sink stays usable.
  void operator()(CoreEvent event) const {
    if (layer_) layer_->handle(std::move(event));
  }
  // Consuming form: reports the event, then releases this copy's hold on the layers.
  void consume(CoreEvent event) && {
    auto layer = std::move(layer_);
    if (layer) layer->handle(std::move(event));
  }

  [[nodiscard]] explicit operator bool() const { return static_cast<bool>(layer_); }

  // A sink over any callable (tests, adapters).
  static EventSink from_function(std::function<void(CoreEvent)> fn);

private:
  std::shared_ptr<const EventLayer> layer_;
};

// post_event_to_window over the proxy, wrapped by log_and_forward_event for the data root.
EventSink make_event_sink(const std::filesystem::path& data_root, std::shared_ptr<WindowEventProxy> proxy);

}  // namespace qb::core
