/*
 * Runs the core on its own thread for tests, records the events it emits and stands in for the
 * game-window services. Each recorded event is kept both as an object and as a line of text from
 * describe, and the wait functions block until the wanted lines or counts arrive or a time limit
 * passes. Desk callbacks answer from a shared GameDesk and count their calls there. Commands go in
 * through the harness's sender, which is dropped before the core thread is joined.
 */
#include "core_harness.hpp"

#include <algorithm>
#include <variant>

#include <boost/asio/steady_timer.hpp>

#include "util/overloaded.hpp"

namespace qb::test {

namespace ev = core::ev;

namespace {

// The leading space lets callers append this directly to an event name, as in "DataFolderMoved ok:
// " followed by the message.
std::string result_text(bool ok, const std::string& text) { return (ok ? " ok: " : " error: ") + text; }

}  // namespace

// Tests compare these lines exactly or by prefix, so changing a wording here changes what they
// must expect.
std::string describe(const core::CoreEvent& event) {
  using Kind = ev::UpdateOutcome::Kind;
  // std::visit needs the same return type from every lambda, which is why bare literals are
  // wrapped in std::string. A new event type needs its own lambda here to compile.
  return std::visit(
      Overloaded{
          [](const ev::SessionChanged& e) { return "SessionChanged " + e.player_name.value_or("-"); },
          [](const ev::SignInStarted&) { return std::string("SignInStarted"); },
          [](const ev::SignInFailed& e) { return "SignInFailed: " + e.text; },
          [](const ev::DataFolderMoved& e) { return std::string("DataFolderMoved") + result_text(!e.failed, e.message); },
          [](const ev::ShortcutFinished& e) {
            return e.result.ok ? std::string("ShortcutFinished ok") : "ShortcutFinished error: " + e.result.error;
          },
          [](const ev::MaintenanceProgress& e) { return "MaintenanceProgress: " + e.text; },
          [](const ev::UpdateProgress& e) { return "UpdateProgress: " + e.text; },
          [](const ev::UpdateCheckFinished& e) {
            switch (e.outcome.kind) {
              case Kind::NothingToDo: return std::string("UpdateCheckFinished nothing");
              case Kind::Failed: return "UpdateCheckFinished failed: " + e.outcome.failure;
              case Kind::Installed: return "UpdateCheckFinished installed: " + e.outcome.new_executable.string();
            }
            // Reached only if kind holds a value outside the three cases.
            return std::string();
          },
          [](const ev::TaskFinished& e) {
            // A failed task with error "x" after an install reads "TaskFinished error: x (after
            // install)".
            return "TaskFinished" + result_text(e.result.ok, e.result.ok ? e.result.value : e.result.error) +
                   (e.after_install ? " (after install)" : "");
          },
          [](const ev::PlayStatus& e) { return "PlayStatus: " + e.text; },
          [](const ev::GameStarted&) { return std::string("GameStarted"); },
          [](const ev::GameExited& e) { return "GameExited: " + e.text; },
          [](const ev::PlayFailed& e) { return "PlayFailed: " + e.text; },
          [](const ev::GameLogReady&) { return std::string("GameLogReady"); },
          [](const ev::DiagnosticsReportReady& e) {
            return e.result.ok ? std::string("DiagnosticsReportReady ok") : "DiagnosticsReportReady error: " + e.result.error;
          },
          [](const ev::StartStageReached& e) { return "StartStageReached " + e.label; },
          [](const ev::GameReady&) { return std::string("GameReady"); },
          [](const ev::GameAlreadyRunning&) { return std::string("GameAlreadyRunning"); },
          [](const ev::StartUnconfirmed&) { return std::string("StartUnconfirmed"); },
          [](const ev::OverlayStatus& e) { return "OverlayStatus: " + e.text; },
          [](const ev::OverlayMessage& e) { return "OverlayMessage: " + e.text; },
      },
      event);
}

// Appends to both lists under one lock, so index i in lines_ and events_ is the same event.
// Reports acceptance every time.
bool EventRecorder::post(core::CoreEvent event) {
  {
    std::lock_guard lock(mutex_);
    // The text must be made before the event is moved into events_ on the next step.
    lines_.push_back(describe(event));
    events_.push_back(std::move(event));
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once.
  changed_.notify_all();
  return true;
}

std::vector<std::string> EventRecorder::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// The count covers all lines since recording began, but the search starts at seen_until_. If a
// call finds no match among 3 lines, the mark becomes 3, and a later call with count 5 looks at
// indexes 3 and up.
bool EventRecorder::wait_for_count_then_contains(std::size_t count, const std::string& line,
                                                 std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; })) {
    // A timeout marks the test as failed but does not stop it; the lines that did arrive are still
    // searched.
    ADD_FAILURE() << "only " << lines_.size() << " of " << count << " events arrived";
  }
  for (std::size_t i = seen_until_; i < lines_.size(); ++i) {
    if (lines_[i] == line) return true;
  }
  // The mark moves only after a miss. After a match it stays, so the same line can be found again.
  seen_until_ = lines_.size();
  return false;
}

std::vector<core::CoreEvent> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// The result can hold more than count lines, because it is copied after the wait and events may
// keep arriving.
std::vector<std::string> EventRecorder::wait_for_count(std::size_t count, std::chrono::milliseconds limit) {
  {
    // The inner scope ends the lock before lines() is called, since that takes the same mutex.
    std::unique_lock lock(mutex_);
    const bool arrived = changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    if (!arrived) ADD_FAILURE() << "only " << events_.size() << " of " << count << " events arrived";
  }
  return lines();
}

std::vector<std::string> EventRecorder::wait_for(const std::string& line, std::chrono::milliseconds limit) {
  return wait_for_from(0, line, false, limit);
}

// Looks only at indexes from `from` onward: with 2, a matching line at index 0 or 1 is ignored.
// The whole range is scanned again at each wake-up, and a match already recorded returns without
// waiting.
std::vector<std::string> EventRecorder::wait_for_from(std::size_t from, const std::string& line, bool prefix,
                                                      std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    const bool arrived = changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (prefix ? lines_[i].starts_with(line) : lines_[i] == line) return true;
      }
      return false;
    });
    if (!arrived) ADD_FAILURE() << "no event \"" << line << "\" after " << from << " of " << lines_.size();
  }
  return lines();
}

// Each callback holds its own shared pointer, so the desk lives as long as the services that use
// it.
void use_desk(core::CoreServices& services, const std::shared_ptr<GameDesk>& desk) {
  services.find_game_window = [desk](const fs::path&) -> std::optional<std::uint32_t> {
    // The answer is taken before the search counts, so a test that waited for a search may change
    // the desk without changing what that search found.
    std::optional<std::uint32_t> found;
    {
      std::lock_guard lock(desk->mutex);
      // A window_pid of 0 stands for no window and gives an empty answer.
      if (const auto pid = desk->window_pid.load()) found = pid;
      ++desk->searches;
    }
    desk->changed.notify_all();
    return found;
  };
  services.close_game_window = [desk](std::uint32_t pid, const fs::path&) {
    // Without the zero check, a request for pid 0 would match a desk that has no window. Refused
    // requests leave the closed counter unchanged.
    if (pid == 0 || pid != desk->window_pid.load()) return false;
    ++desk->closed;
    return true;
  };
  services.activate_game_window = [desk](std::uint32_t) { ++desk->raised; };
  services.activate_running_game = [desk]() -> Result<bool> {
    ++desk->asked;
    switch (desk->lock.load()) {
      case GameDesk::Lock::NoGame: return false;
      case GameDesk::Lock::Answers: return true;
      case GameDesk::Lock::Fails: return fail("Время ожидания игры истекло");
    }
    // A lock value outside the enumerators is answered like NoGame.
    return false;
  };
  // Follows the game until the runtime ends.
  services.poll_running_game = [desk](std::uint32_t, fs::path, core::RunningGame, core::EventSink) -> boost::asio::awaitable<void> {
    // Counted when the coroutine first runs, before it suspends, so a test can see that following
    // has begun.
    ++desk->followed;
    // A timer set to the largest time point does not expire in practice, so only cancellation or
    // destruction ends this wait.
    boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                      std::chrono::steady_clock::time_point::max());
    co_await forever.async_wait(boost::asio::use_awaitable);
  };
}

// root_env_ reads the path of root_, so root_ has to be declared before it in the class.
CoreHarness::CoreHarness() : root_env_("QUILLBROOK_ROOT", root_.path().c_str()) {}

// Destroying a std::thread that is still joinable would terminate the process, so the core is
// joined here even when a test did not call close.
CoreHarness::~CoreHarness() { close(); }

// Call close before starting again: assigning to core_ while it is joinable would terminate the
// process.
void CoreHarness::start(core::CoreServices services) {
  auto [sender, receiver] = core::make_command_queue();
  auto sink = core::make_event_sink(root_.path(), window_);
  core_ = std::thread(core::run_core_thread, std::move(sink), std::move(receiver), std::move(services));
  sender_.emplace(std::move(sender));
}

// Returns false before start and after close, when there is no sender.
bool CoreHarness::send(core::UiCommand command) { return sender_ && sender_->send(std::move(command)); }

// The sender goes first because the join blocks until run_core_thread returns, and closing the
// queue is the only signal given here. A second call does nothing.
void CoreHarness::close() {
  sender_.reset();
  if (core_.joinable()) core_.join();
}

}  // namespace qb::test
