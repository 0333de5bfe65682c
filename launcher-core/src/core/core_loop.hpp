#pragma once
// The core's command loop: takes the window's commands one at a time, drives the pending browser
// sign-in and checks the held session's expiry, and answers through the event sink. It runs on a
// strand of the core runtime, so its state, its select and every task that touches that state are
// serialised without a lock.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "account/stored_session.hpp"
#include "core/command_queue.hpp"
#include "core/core_services.hpp"
#include "events/event_sink.hpp"
#include "events/running_game.hpp"
#include "util/async.hpp"
#include "storage/folder_change.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace qb::core {

namespace fs = std::filesystem;

inline constexpr std::string_view kMaintenanceRefusedText = "Закройте Minecraft перед обслуживанием файлов.";
inline constexpr std::string_view kMoveRefusedText = "Закройте Minecraft перед переносом папки.";
inline constexpr std::string_view kClosingGameText = "Закрываю игру…";
inline constexpr std::string_view kGameWindowUnavailableText = "Окно игры недоступно для закрытия";
inline constexpr std::string_view kCheckingSystemText = "Проверяю Windows и место на диске…";
inline constexpr std::string_view kCheckingLauncherText = "Проверяю подпись выпуска и SHA-256 лаунчера…";
inline constexpr std::string_view kClientCheckedText = "Проверка завершена. Клиент готов к запуску.";
inline constexpr std::string_view kSessionFileNotDeletedLabel = "Не удалось удалить сохранённую сессию";
inline constexpr std::string_view kMoveInterruptedLabel = "Перенос прерван";
inline constexpr std::string_view kShortcutFailedLabel = "Не удалось создать ярлык";

// What the loop holds for its whole life; the play request works on it too.
struct CoreState {
  EventSink sink;
  CoreServices services;
  CoreExecutors executors;
  RunningGame running_game;
  std::optional<account::StoredSession> session;
};

// The wall clock as nanoseconds since 1970 in decimal digits, "0" before 1970 (the launch's run names).
using ::qb::unix_time_text;

// A blocking call of the loop (file work, a search of the desktop's windows, the game's instance lock)
// run on the blocking pool while the loop waits for it: it never holds up one of the two workers, and
// the loop resumes on its strand. A call that throws is a fault and rethrows in the loop.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_pool(const CoreState& state, F work) {
  return run_blocking(state.executors.blocking, std::move(work));
}

// Runs the loop to the end of the command queue. Must be started on a strand of the runtime.
boost::asio::awaitable<void> run_core_loop(EventSink sink, CommandReceiver receiver, CoreServices services,
                                           CoreExecutors executors);

// The VerifyClient body: a success text or an error text.
boost::asio::awaitable<Result<std::string>> check_client_task(fs::path data_root, EventSink sink,
                                                              CoreServices services, CoreExecutors executors);

// The MoveDataFolder body, blocking: the change from the data root resolved now to the folder.
storage::FolderChangeOutcome change_data_root_task(const fs::path& folder);

// Adopts a game the launcher did not start: stores its pid, reports GameAlreadyRunning and follows it
// until it ends, as a detached task of the runtime.
void spawn_running_game_watch(const CoreState& state, std::uint32_t pid, fs::path game_exe);

// Whether a game runs: the followed pid, then a game window of the current executable, then (with
// `ask_game`) an answer or a failure on the game's instance lock. The searches run on the pool.
boost::asio::awaitable<bool> game_runs(const CoreState& state, bool ask_game);

// The runtime's description of a task that did not complete (it threw or was cancelled).
std::string task_failure_text(std::exception_ptr failure);

// Drops the held session, deletes the session file (the result is ignored) and then reports the
// sign-out.
boost::asio::awaitable<void> sign_out_locally(CoreState& state);

}  // namespace qb::core
