#include "events/event_sink.hpp"

#include "storage/event_log.hpp"

namespace qb::core {

void PostEventToWindow::handle(CoreEvent event) const {
  // The loop may have ended: the event is then dropped and the reporter sees nothing.
  if (proxy_) (void)proxy_->post(std::move(event));
}

void LogAndForwardEvent::handle(CoreEvent event) const {
  // Logged on the reporting thread, before the post, so a failure is on disk even when the window
  // is already gone.
  if (auto text = event_failure_text(event)) storage::append_launcher_event(data_root_, *text);
  if (inner_) inner_->handle(std::move(event));
}

namespace {
class FunctionLayer final : public EventLayer {
public:
  explicit FunctionLayer(std::function<void(CoreEvent)> fn) : fn_(std::move(fn)) {}
  void handle(CoreEvent event) const override {
    if (fn_) fn_(std::move(event));
  }

private:
  std::function<void(CoreEvent)> fn_;
};
}  // namespace

EventSink EventSink::from_function(std::function<void(CoreEvent)> fn) {
  return EventSink(std::make_shared<FunctionLayer>(std::move(fn)));
}

EventSink make_event_sink(const std::filesystem::path& data_root, std::shared_ptr<WindowEventProxy> proxy) {
  auto inner = std::make_shared<PostEventToWindow>(std::move(proxy));
  return EventSink(std::make_shared<LogAndForwardEvent>(data_root, std::move(inner)));
}

}  // namespace qb::core
