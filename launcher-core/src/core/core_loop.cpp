#include "core/core_loop.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client_install/scan.hpp"
#include "core/play_request.hpp"
#include "diagnostics/report.hpp"
#include "storage/data_root.hpp"
#include "storage/event_log.hpp"
#include "storage/settings.hpp"
#include "storage/stale_temporaries.hpp"
#include "util/error.hpp"

namespace asio = boost::asio;

namespace qb::core {

namespace {

using Clock = std::chrono::steady_clock;

Outcome<std::string> task_outcome(const Result<std::string>& result) {
  return result ? Outcome<std::string>::success(*result) : Outcome<std::string>::failure(result.error());
}

// Runs blocking work on the pool (run_blocking); the work's value, or the text of its own failure.
template <class F>
Async<Result<std::invoke_result_t<F&>>> run_blocking_or_failure(asio::any_io_executor pool, F work) {
  using R = std::invoke_result_t<F&>;
  auto guarded = [work = std::move(work)]() mutable -> Result<R> {
    try {
      return work();
    } catch (...) {
      return fail(task_failure_text(std::current_exception()));
    }
  };
  // Every temporary of an await is made a named value first: g++ 12 copies some temporaries of a
  // co_await expression bytewise, which breaks strings and paths inside them.
  auto awaited = run_blocking(std::move(pool), std::move(guarded));
  co_return co_await std::move(awaited);
}

// One browser sign-in in progress. Its task runs on the loop's strand and hands its result over
// through the one-place channel; dropping it cancels the task at its current wait.
struct SignInFlow {
  explicit SignInFlow(const asio::any_io_executor& strand) : done(strand, 1) {}
  asio::experimental::channel<void(boost::system::error_code, Result<account::StoredSession>)> done;
  asio::cancellation_signal signal;
  bool dropped = false;
};

// The sign-out requests still on their way, so that the end of the core can give them a moment.
struct Logouts {
  int count = 0;
  asio::steady_timer* waiter = nullptr;  // set only while the end of the loop waits
};

// The sign-in branch of the select: the flow's result, or (no flow pending) a wait that only its
// cancellation ends.
Async<Result<account::StoredSession>> wait_for_sign_in(std::shared_ptr<SignInFlow> flow) {
  if (!flow) {
    asio::steady_timer idle(co_await asio::this_coro::executor, Clock::time_point::max());
    co_await idle.async_wait(asio::use_awaitable);
    co_return fail(std::string());
  }
  co_return co_await flow->done.async_receive(asio::use_awaitable);
}

class CoreLoop {
 public:
  CoreLoop(CoreState state, CommandReceiver receiver) : state_(std::move(state)), receiver_(std::move(receiver)) {}

  Async<void> run() {
    strand_ = co_await asio::this_coro::executor;
    co_await start_up();
    asio::steady_timer session_check(strand_);
    for (;;) {
      session_check.expires_at(next_session_check());
      auto waking = select_core_wakeup(session_check);
      Wakeup woken = co_await std::move(waking);
      // Every wake-up that came is handled, in the fixed order: a command taken out of the queue as
      // another branch won is never lost.
      if (woken.command) {
        if (!*woken.command) break;  // the window dropped its sender
        co_await handle(std::move(**woken.command));
      }
      if (woken.sign_in && woken.flow == pending_) co_await finish_sign_in(std::move(*woken.sign_in));
      if (woken.session_check) co_await check_session_expiry();
    }
    drop_sign_in();
    state_.session.reset();
    co_await wait_for_logouts();
  }

 private:
  // What one wait brought; more than one branch may have completed in the same round.
  struct Wakeup {
    std::optional<std::optional<UiCommand>> command;  // a command, or none once the queue is closed
    std::optional<Result<account::StoredSession>> sign_in;
    std::shared_ptr<SignInFlow> flow;  // the flow that was waited for
    bool session_check = false;
  };

  // The next command, the pending sign-in (while one runs) and the session check (while a session is
  // held; its timer is at the end of time otherwise), as one parallel group that keeps every result.
  Async<Wakeup> select_core_wakeup(asio::steady_timer& session_check) {
    Wakeup woken;
    woken.flow = pending_;
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(strand_, receiver_.receive(), asio::deferred),
        asio::co_spawn(strand_, wait_for_sign_in(woken.flow), asio::deferred),
        session_check.async_wait(asio::deferred));
    auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, command_failure, command, sign_in_failure, sign_in, tick] = co_await std::move(waiting);
    // The branch that ended the wait failed on its own: a fault, not a wake-up.
    if (order[0] == 0 && command_failure) std::rethrow_exception(command_failure);
    if (order[0] == 1 && sign_in_failure) std::rethrow_exception(sign_in_failure);
    if (!command_failure) woken.command = std::move(command);
    if (!sign_in_failure && woken.flow) woken.sign_in = std::move(sign_in);
    woken.session_check = !tick;
    co_return woken;
  }

  void send(CoreEvent event) const { state_.sink(std::move(event)); }

  // The data root, looked up on the pool: resolving it reads the install marker and data-location.json.
  Async<fs::path> data_root() const {
    return on_pool(state_, [] { return storage::resolve_data_root(); });
  }

  // What the start-up finds on disk and on the desktop, looked up on the pool in the start-up's order.
  struct Found {
    fs::path game_exe;
    std::optional<std::uint32_t> game_window;
    std::optional<account::StoredSession> session;
  };

  Async<void> start_up() {
    auto looking = on_pool(state_, [services = state_.services] {
      const fs::path root = storage::resolve_data_root();
      services.clean_launcher_leftovers(root);
      storage::remove_stale_launcher_temporaries(root);
      Found found;
      found.game_exe = storage::current_game_exe_path();
      found.game_window = services.find_game_window(found.game_exe);
      if (!found.game_window) client_install::remove_stale_temp_files(root / "runtime/client");
      found.session = services.load_saved_session();
      return found;
    });
    Found found = co_await std::move(looking);
    if (found.game_window) spawn_running_game_watch(state_, *found.game_window, std::move(found.game_exe));
    state_.session = std::move(found.session);
    if (state_.session) send(ev::SessionChanged{state_.session->name});
  }

  // One deadline: 30 s after this wake-up, or the session's expiry when that comes first, so that a
  // steady stream of commands can never keep an expired session alive.
  Clock::time_point next_session_check() const {
    if (!state_.session) return Clock::time_point::max();
    const auto now = Clock::now();
    const auto interval = std::chrono::duration_cast<Clock::duration>(state_.services.session_check_interval);
    constexpr std::uint64_t kNanos = 1000000000;
    const std::uint64_t wall = state_.services.unix_time_nanos();
    const std::uint64_t expires = state_.session->expires;
    std::chrono::nanoseconds until{0};
    if (expires > std::numeric_limits<std::uint64_t>::max() / kNanos) {
      return now + interval;
    }
    if (expires * kNanos > wall) {
      const std::uint64_t left = expires * kNanos - wall;
      if (left >= static_cast<std::uint64_t>(std::chrono::nanoseconds(interval).count())) return now + interval;
      until = std::chrono::nanoseconds(static_cast<std::int64_t>(left));
    }
    return now + std::chrono::duration_cast<Clock::duration>(until);
  }

  Async<void> check_session_expiry() {
    if (!state_.session) co_return;
    const std::uint64_t now = state_.services.unix_time_nanos() / 1000000000;
    if (now < state_.session->expires) co_return;
    co_await sign_out_locally(state_);
  }

  Async<void> finish_sign_in(Result<account::StoredSession> result) {
    pending_.reset();
    if (!result) {
      send(ev::SignInFailed{std::move(result.error())});
      co_return;
    }
    send(ev::SessionChanged{result->name});
    auto saving = on_pool(state_, [save = state_.services.save_session, session = *result]() -> Result<void> {
      auto saved = save(session);
      // Written to the log here as well as by the sink: the failure to keep the sign-in is worth both.
      if (!saved) storage::append_launcher_event(storage::resolve_data_root(), saved.error());
      return saved;
    });
    if (auto saved = co_await std::move(saving); !saved) send(ev::SignInFailed{std::move(saved.error())});
    state_.session = std::move(*result);
  }

  void start_sign_in(bool with_account_key) {
    if (state_.session) return;
    send(ev::SignInStarted{});
    drop_sign_in();
    auto flow = std::make_shared<SignInFlow>(strand_);
    asio::co_spawn(strand_, state_.services.browser_sign_in(with_account_key),
                   asio::bind_cancellation_slot(
                       flow->signal.slot(), [flow](std::exception_ptr failure, Result<account::StoredSession> result) {
                         if (flow->dropped) return;
                         if (failure) result = fail(task_failure_text(failure));
                         (void)flow->done.try_send(boost::system::error_code{}, std::move(result));
                       }));
    pending_ = std::move(flow);
  }

  // Ends the pending flow at its current wait; its late result, if any, goes nowhere.
  void drop_sign_in() {
    if (!pending_) return;
    pending_->dropped = true;
    pending_->signal.emit(asio::cancellation_type::terminal);
    pending_.reset();
  }

  Async<void> forget_session() {
    auto deleting = on_pool(state_, state_.services.delete_session_file);
    if (auto deleted = co_await std::move(deleting); !deleted) {
      send(ev::SignInFailed{error_with_context(kSessionFileNotDeletedLabel, deleted.error())});
    }
    if (auto session = std::exchange(state_.session, std::nullopt)) {
      if (const auto pid = state_.running_game.load(); pid != 0) {
        auto closing = on_pool(state_, [close = state_.services.close_game_window, pid] {
          (void)close(pid, storage::current_game_exe_path());
        });
        co_await std::move(closing);
      }
      ++logouts_->count;
      asio::co_spawn(strand_, state_.services.send_logout(std::move(*session)),
                     [logouts = logouts_](std::exception_ptr) {
                       if (--logouts->count == 0 && logouts->waiter) logouts->waiter->cancel();
                     });
    }
    send(ev::SessionChanged{std::nullopt});
  }

  Async<void> wait_for_logouts() {
    if (logouts_->count == 0) co_return;
    asio::steady_timer wait(strand_, state_.services.logout_shutdown_wait);
    logouts_->waiter = &wait;
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    logouts_->waiter = nullptr;
  }

  Async<void> close_game() {
    const auto pid = state_.running_game.load();
    bool closing = false;
    if (pid != 0) {
      auto posting = on_pool(state_, [close = state_.services.close_game_window, pid] {
        return close(pid, storage::current_game_exe_path());
      });
      closing = co_await std::move(posting);
    }
    send(ev::PlayStatus{std::string(closing ? kClosingGameText : kGameWindowUnavailableText)});
  }

  Async<void> move_data_folder(fs::path target) {
    auto checking = game_runs(state_, true);
    if (co_await std::move(checking)) {
      send(ev::DataFolderMoved{true, std::string(kMoveRefusedText)});
      co_return;
    }
    auto work = [change = state_.services.change_data_root, target = std::move(target)] { return change(target); };
    auto outcome = co_await run_blocking_or_failure(state_.executors.blocking, std::move(work));
    if (!outcome) {
      send(ev::DataFolderMoved{true, error_with_context(kMoveInterruptedLabel, outcome.error())});
    } else if (*outcome) {
      send(ev::DataFolderMoved{false, std::move(**outcome)});
    } else {
      send(ev::DataFolderMoved{true, std::move(outcome->error())});
    }
  }

  Async<void> make_desktop_shortcut() {
    auto work = state_.services.create_desktop_shortcut_task;
    auto result = co_await run_blocking_or_failure(state_.executors.blocking, std::move(work));
    if (!result) {
      send(ev::ShortcutFinished{{false, error_with_context(kShortcutFailedLabel, result.error())}});
    } else if (*result) {
      send(ev::ShortcutFinished{{true, {}}});
    } else {
      send(ev::ShortcutFinished{{false, std::move(result->error())}});
    }
  }

  // The refusal of a maintenance command while a game runs; true when refused.
  Async<bool> refuse_maintenance(bool after_install) {
    auto checking = game_runs(state_, true);
    if (!co_await std::move(checking)) co_return false;
    send(ev::TaskFinished{Outcome<std::string>::failure(std::string(kMaintenanceRefusedText)), after_install});
    co_return true;
  }

  Async<void> install_into_folder(fs::path target) {
    auto refusing = refuse_maintenance(true);
    if (co_await std::move(refusing)) co_return;
    send(ev::MaintenanceProgress{std::string(kCheckingSystemText)});
    auto installing = state_.services.install_into_folder(std::move(target), state_.sink, state_.executors);
    const auto result = co_await std::move(installing);
    send(ev::TaskFinished{task_outcome(result), true});
  }

  Async<void> update_launcher() {
    auto refusing = refuse_maintenance(false);
    if (co_await std::move(refusing)) co_return;
    send(ev::MaintenanceProgress{std::string(kCheckingLauncherText)});
    auto resolving = data_root();
    fs::path root = co_await std::move(resolving);
    auto checking = state_.services.check_launcher_install(std::move(root), state_.executors);
    const auto result = co_await std::move(checking);
    send(ev::TaskFinished{task_outcome(result), false});
  }

  Async<void> auto_update_launcher() {
    // No activation is tried here: the pid, then only a window search. It gives the data root of the
    // update, none when the check is skipped.
    auto skipping = on_pool(state_, [services = state_.services,
                                     running = state_.running_game]() -> std::optional<fs::path> {
      if (services.runs_outside_managed_root() || running.is_running() ||
          services.find_game_window(storage::current_game_exe_path()).has_value()) {
        return std::nullopt;
      }
      return storage::resolve_data_root();
    });
    std::optional<fs::path> root = co_await std::move(skipping);
    if (!root) {
      send(ev::UpdateCheckFinished{});
      co_return;
    }
    auto updating = state_.services.run_launcher_update(std::move(*root), state_.sink, state_.executors);
    auto outcome = co_await std::move(updating);
    send(ev::UpdateCheckFinished{std::move(outcome)});
  }

  Async<void> verify_client() {
    auto refusing = refuse_maintenance(false);
    if (co_await std::move(refusing)) co_return;
    auto resolving = data_root();
    fs::path root = co_await std::move(resolving);
    auto checking = check_client_task(std::move(root), state_.sink, state_.services, state_.executors);
    const auto result = co_await std::move(checking);
    send(ev::TaskFinished{task_outcome(result), false});
  }

  Async<void> write_diagnostics_report() {
    auto writing = on_pool(state_, [] { return diagnostics::build_diagnostics_report(storage::resolve_data_root()); });
    auto report = co_await std::move(writing);
    send(ev::DiagnosticsReportReady{report ? Outcome<fs::path>::success(std::move(*report))
                                           : Outcome<fs::path>::failure(std::move(report.error()))});
  }

  Async<void> handle(UiCommand command) {
    if (const auto* c = std::get_if<cmd::StartBrowserSignIn>(&command)) {
      start_sign_in(c->with_account_key);
    } else if (std::holds_alternative<cmd::CancelBrowserSignIn>(command)) {
      if (pending_) {
        drop_sign_in();
        send(ev::SessionChanged{std::nullopt});
      }
    } else if (std::holds_alternative<cmd::ForgetSession>(command)) {
      co_await forget_session();
    } else if (auto* play = std::get_if<cmd::PlayGame>(&command)) {
      auto playing = play_request(state_, std::move(play->server_address));
      co_await std::move(playing);
    } else if (std::holds_alternative<cmd::CloseGame>(command)) {
      co_await close_game();
    } else if (auto* move = std::get_if<cmd::MoveDataFolder>(&command)) {
      co_await move_data_folder(std::move(move->target));
    } else if (std::holds_alternative<cmd::MakeDesktopShortcut>(command)) {
      co_await make_desktop_shortcut();
    } else if (auto* install = std::get_if<cmd::InstallIntoFolder>(&command)) {
      co_await install_into_folder(std::move(install->target));
    } else if (std::holds_alternative<cmd::UpdateLauncher>(command)) {
      co_await update_launcher();
    } else if (std::holds_alternative<cmd::AutoUpdateLauncher>(command)) {
      co_await auto_update_launcher();
    } else if (std::holds_alternative<cmd::VerifyClient>(command)) {
      co_await verify_client();
    } else if (std::holds_alternative<cmd::WriteDiagnosticsReport>(command)) {
      co_await write_diagnostics_report();
    }
  }

  CoreState state_;
  CommandReceiver receiver_;
  asio::any_io_executor strand_;
  std::shared_ptr<SignInFlow> pending_;
  std::shared_ptr<Logouts> logouts_ = std::make_shared<Logouts>();
};

}  // namespace

std::string task_failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "задача завершилась с неизвестной ошибкой";
  }
}

Async<void> run_core_loop(EventSink sink, CommandReceiver receiver, CoreServices services, CoreExecutors executors) {
  CoreLoop loop(CoreState{std::move(sink), std::move(services), std::move(executors), RunningGame{}, std::nullopt},
                std::move(receiver));
  co_await loop.run();
}

Async<Result<std::string>> check_client_task(fs::path data_root, EventSink sink, CoreServices services,
                                             CoreExecutors executors) {
  // The folder checks and the settings are file work: on the pool.
  auto preparing = run_blocking(
      executors.blocking, [check = services.check_install_prerequisites, data_root]() -> Result<storage::ReleaseChannel> {
        if (auto ready = check(data_root); !ready) return fail(std::move(ready.error()));
        return storage::read_settings(data_root).release_channel;
      });
  auto channel = co_await std::move(preparing);
  if (!channel) co_return fail(std::move(channel.error()));
  auto installing = services.run_client_install(storage::channel_folder(data_root, *channel), *channel, true, sink);
  auto installed = co_await std::move(installing);
  if (!installed) co_return fail(std::move(installed.error()));
  if (*channel == storage::ReleaseChannel::Public) {
    auto removing = run_blocking(executors.blocking,
                                                   [data_root] { storage::remove_previous_runtime(data_root); });
    co_await std::move(removing);
  }
  co_return std::string(kClientCheckedText);
}

storage::FolderChangeOutcome change_data_root_task(const fs::path& folder) {
  return storage::change_data_root(storage::resolve_data_root(), folder);
}

void spawn_running_game_watch(const CoreState& state, std::uint32_t pid, fs::path game_exe) {
  state.running_game.store(pid);
  state.sink(ev::GameAlreadyRunning{});
  // It shares nothing with the loop but the word and the sink: a strand of its own.
  asio::co_spawn(asio::make_strand(state.executors.runtime),
                 state.services.poll_running_game(pid, std::move(game_exe), state.running_game, state.sink),
                 asio::detached);
}

Async<bool> game_runs(const CoreState& state, bool ask_game) {
  if (state.running_game.is_running()) co_return true;
  auto asking = on_pool(state, [services = state.services, ask_game] {
    if (services.find_game_window(storage::current_game_exe_path())) return true;
    if (!ask_game) return false;
    const auto answered = services.activate_running_game();
    return !answered || *answered;
  });
  co_return co_await std::move(asking);
}

Async<void> sign_out_locally(CoreState& state) {
  state.session.reset();
  auto deleting = on_pool(state, [remove = state.services.delete_session_file] { (void)remove(); });
  co_await std::move(deleting);
  state.sink(ev::SessionChanged{std::nullopt});
}

}  // namespace qb::core
