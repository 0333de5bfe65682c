// The core loop on the real core thread: commands against every game check, the sign-in branch, the
// session expiry, long commands and the closing of the queue.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_loop.hpp"
#include "core/core_thread.hpp"
#include "core/play_request.hpp"
#include "storage/event_log.hpp"
#include "util/clock.hpp"
#include "storage/folder_change.hpp"
#include "core_harness.hpp"
#include "support/ended_process.hpp"
#include "platform/platform.hpp"

using namespace qb;
using namespace qb::core;
using namespace qb::test;
using StoredSession = qb::account::StoredSession;

namespace {

// The refusal shared by the install, launcher update and client check; moving the data folder is
// refused with a text of its own.
constexpr const char* kRefused = "Закройте Minecraft перед обслуживанием файлов.";

// Services with nothing on the network: every peer-facing entry answers at once.
CoreServices offline_services(const std::shared_ptr<GameDesk>& desk) {
  // The real services are built first and single entries are then overwritten, so an entry not
  // replaced below keeps its real implementation. The account address is set before that, pointing
  // at the local machine, so a sign-in request that slips through stays on it.
  CoreConfig config;
  config.sign_in.accounts.base_url = "https://127.0.0.1:1/";
  CoreServices s = system_core_services(config);
  use_desk(s, desk);
  s.clean_launcher_leftovers = [](const fs::path&) {};
  // No saved session means the start-up announces none, which keeps SessionChanged out of the
  // event tables. Tests about sessions put their own loader here.
  s.load_saved_session = [] { return std::optional<StoredSession>(); };
  s.send_logout = [](StoredSession) -> Async<void> { co_return; };
  // A plain string is the success form of the outcome, so the window gets "DataFolderMoved ok".
  // Tests that want a failure replace this entry.
  s.change_data_root = [](const fs::path&) -> storage::FolderChangeOutcome {
    return std::string(storage::kFolderUpdatedText);
  };
  s.install_into_folder = [](fs::path, EventSink, CoreExecutors) -> Async<Result<std::string>> { co_return "Установка завершена."; };
  s.check_launcher_install = [](fs::path, CoreExecutors) -> Async<Result<std::string>> {
    co_return "Лаунчер актуален. Целостность EXE подтверждена.";
  };
  // The failure is deliberate: an automatic update that ran shows as "UpdateCheckFinished failed:
  // нет сети", while one skipped because of a running game shows as "UpdateCheckFinished nothing".
  // The tables tell the two apart by this text.
  s.run_launcher_update = [](fs::path, EventSink, CoreExecutors) -> Async<ev::UpdateOutcome> {
    co_return ev::UpdateOutcome{ev::UpdateOutcome::Kind::Failed, "нет сети", {}};
  };
  s.create_desktop_shortcut_task = []() -> Result<void> { return {}; };
  s.runs_outside_managed_root = [] { return false; };
  s.check_install_prerequisites = [](const fs::path&) -> Result<void> { return {}; };
  s.run_client_install = [](fs::path, storage::ReleaseChannel, bool, EventSink) -> Async<Result<void>> { co_return Result<void>(); };
  return s;
}


}  // namespace

// Sends the same eight commands in five situations and compares the full event list. The first
// four commands need the game closed, the automatic update is skipped quietly, and the last two
// run whatever the game does.
TEST(CoreLoop, CommandsAgainstEveryGameCheck) {
  const std::vector<UiCommand> commands = {
      cmd::MoveDataFolder{"/elsewhere"}, cmd::InstallIntoFolder{"/games"}, cmd::UpdateLauncher{},
      cmd::VerifyClient{},               cmd::AutoUpdateLauncher{},        cmd::CloseGame{},
      cmd::MakeDesktopShortcut{},        cmd::WriteDiagnosticsReport{},
  };
  // One line for each of the first four commands. A refused install or update posts no progress
  // line first, so this list is two lines shorter than the one for commands that ran.
  const std::vector<std::string> refused = {
      "DataFolderMoved error: Закройте Minecraft перед переносом папки.",
      std::string("TaskFinished error: ") + kRefused + " (after install)",
      std::string("TaskFinished error: ") + kRefused,
      std::string("TaskFinished error: ") + kRefused,
  };
  // Six lines for four commands: the install and the launcher update each announce progress before
  // their result, while the move and the client check post a result alone.
  const std::vector<std::string> ran = {
      "DataFolderMoved ok: Папка игры обновлена.",
      "MaintenanceProgress: Проверяю Windows и место на диске…",
      "TaskFinished ok: Установка завершена. (after install)",
      "MaintenanceProgress: Проверяю подпись выпуска и SHA-256 лаунчера…",
      "TaskFinished ok: Лаунчер актуален. Целостность EXE подтверждена.",
      "TaskFinished ok: Проверка завершена. Клиент готов к запуску.",
  };
  // Flattens the parts into one expected list. With no game that is 6 + 2 + 2 = 10 events; with a
  // followed game it is 1 + 4 + 2 + 2 = 9.
  const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::string> tail = {"ShortcutFinished ok", "DiagnosticsReportReady ok"};
  const std::string unavailable = "PlayStatus: Окно игры недоступно для закрытия";

  // Window and lock are varied separately because they are separate checks. A window found at
  // start-up makes the game followed and so closable; one that appears later blocks maintenance
  // but cannot be closed from here.
  struct Case {
    const char* name;
    std::uint32_t window_at_start;  // a game window found at start-up: that game is followed
    std::uint32_t window;           // the game window the desk shows afterwards
    GameDesk::Lock lock;
    std::vector<std::string> events;
    int lock_asked;
  };
  // The lock counts show the order of the checks. With a followed game or a visible window the
  // lock is asked 0 times. Otherwise the first four commands ask once each, giving 4, and the
  // automatic update goes ahead even when a game answers. A lock that fails is treated like a
  // running game: the four commands are refused.
  const Case cases[] = {
      {"no game", 0, 0, GameDesk::Lock::NoGame,
       join({ran, {"UpdateCheckFinished failed: нет сети", unavailable}, tail}), 4},
      {"a followed game", 77, 77, GameDesk::Lock::NoGame,
       join({{"GameAlreadyRunning"}, refused, {"UpdateCheckFinished nothing", "PlayStatus: Закрываю игру…"}, tail}), 0},
      {"a game window", 0, 78, GameDesk::Lock::NoGame,
       join({refused, {"UpdateCheckFinished nothing", unavailable}, tail}), 0},
      {"a game answers on its lock", 0, 0, GameDesk::Lock::Answers,
       join({refused, {"UpdateCheckFinished failed: нет сети", unavailable}, tail}), 4},
      {"the game's lock fails", 0, 0, GameDesk::Lock::Fails,
       join({refused, {"UpdateCheckFinished failed: нет сети", unavailable}, tail}), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreHarness core;
    auto desk = std::make_shared<GameDesk>();
    // Must be set before the start, because the start-up search decides whether a game is
    // followed.
    desk->window_pid = c.window_at_start;
    auto services = offline_services(desk);
    std::atomic<int> prerequisites{0};
    services.check_install_prerequisites = [&](const fs::path&) -> Result<void> {
      ++prerequisites;
      return {};
    };
    core.start(std::move(services));
    // Changing the desk earlier would let the start-up see the later window: in the third case it
    // would find 78 and follow that game, instead of meeting it as an unknown one.
    desk->wait_searched(1);  // the start-up has looked for a game window
    if (c.window_at_start != 0) core.window().wait_for("GameAlreadyRunning");
    desk->window_pid = c.window;
    desk->lock = c.lock;
    for (const auto& command : commands) ASSERT_TRUE(core.send(command));
    EXPECT_EQ(core.window().wait_for_count(c.events.size()), c.events);
    // Closing waits for the core thread, so the comparison below catches surplus events and the
    // counters are final when read.
    core.close();
    EXPECT_EQ(core.window().lines(), c.events) << "nothing more";
    EXPECT_EQ(desk->asked.load(), c.lock_asked);
    // The first case is the one whose maintenance is admitted, so its event list doubles as the
    // test for expecting 1 call instead of 0.
    EXPECT_EQ(prerequisites.load(), c.events == cases[0].events ? 1 : 0) << "a refused check runs nothing";
  }
}

// An exception thrown inside a blocking task must become that command's error event, with the
// exception text after a fixed prefix. The second command shows that the loop survives the first
// throw.
TEST(CoreLoop, BlockingTasksThatDoNotCompleteAreReported) {
  CoreHarness core;
  auto services = offline_services(std::make_shared<GameDesk>());
  services.change_data_root = [](const fs::path&) -> storage::FolderChangeOutcome {
    throw std::runtime_error("диск отключён");
  };
  services.create_desktop_shortcut_task = []() -> Result<void> { throw std::runtime_error("нет рабочего стола"); };
  core.start(std::move(services));
  core.send(cmd::MoveDataFolder{"/elsewhere"});
  core.send(cmd::MakeDesktopShortcut{});
  EXPECT_EQ(core.window().wait_for_count(2),
            (std::vector<std::string>{"DataFolderMoved error: Перенос прерван: диск отключён",
                                      "ShortcutFinished error: Не удалось создать ярлык: нет рабочего стола"}));
}

TEST(CoreLoop, TheStartUpClearsStaleTemporariesOnlyWhileNoGameWindowShows) {
  // A playtime temporary of an earlier launcher (a process that has ended) in the marked public channel
  // folder: the start-up removes it, unless a game window shows, whose game may still be writing its own.
  const std::string stale = "playtime-" + std::to_string(test::ended_process_id()) + ".tmp";
  for (const std::uint32_t window : {0u, 77u}) {
    SCOPED_TRACE(window);
    CoreHarness core;
    const fs::path client = core.root() / "runtime/client";
    write_text(client / ".quillbrook-player-data", "1");
    write_text(client / stale, "3600");
    auto desk = std::make_shared<GameDesk>();
    desk->window_pid = window;
    core.start(offline_services(desk));
    ASSERT_TRUE(core.send(cmd::CloseGame{}));  // answered only after the start-up
    core.window().wait_for_count(window != 0 ? 2 : 1);  // GameAlreadyRunning first, for a window
    // The launcher leftovers entry is stubbed to do nothing, so the removal seen here comes from a
    // different start-up step. The marker must stay in both cases.
    EXPECT_EQ(fs::exists(client / stale), window != 0);
    EXPECT_TRUE(fs::exists(client / ".quillbrook-player-data"));
  }
}

TEST(CoreLoop, TheDataFolderMoveAnswersWithTheChangeOfTheCurrentRoot) {
  // QUILLBROOK_ROOT names the root here: the real change refuses, and says why.
  CoreHarness core;
  auto services = offline_services(std::make_shared<GameDesk>());
  // Puts the real task back in place of the stub, since its refusal is what is being tested.
  services.change_data_root = [](const fs::path& folder) { return change_data_root_task(folder); };
  core.start(std::move(services));
  core.send(cmd::MoveDataFolder{core.user().home()});
  EXPECT_EQ(core.window().wait_for_count(1),
            std::vector<std::string>{"DataFolderMoved error: Папка задана параметром QUILLBROOK_ROOT."});
  core.close();
  // The log holds the bare failure text; the "DataFolderMoved error: " prefix belongs to the
  // description made for the tests.
  const auto log = read_text(storage::event_log_path(core.root()));
  EXPECT_NE(log.find("Папка задана параметром QUILLBROOK_ROOT."), std::string::npos) << log;
}

// Walks one core through four sign-in flows: replaced by a restart, completed but not saved,
// failed in the browser, and cancelled. The waits on event counts keep each step from overtaking
// the one before.
TEST(CoreLoop, SignInRestartsCancelsAndKeepsASessionItCouldNotSave) {
  CoreHarness core;
  auto services = offline_services(std::make_shared<GameDesk>());
  auto flows = std::make_shared<ControlledCall<Result<StoredSession>>>();
  services.browser_sign_in = [flows](bool) { return flows->wait(); };
  // Saving fails on every attempt, so a session that is held afterwards exists in memory alone.
  services.save_session = [](const StoredSession&) -> Result<void> {
    return fail("Не удалось сохранить вход Quillbrook: диск переполнен");
  };
  std::atomic<int> logouts{0};
  services.send_logout = [&logouts](StoredSession) -> Async<void> {
    ++logouts;
    co_return;
  };
  core.start(std::move(services));
  auto& window = core.window();

  core.send(cmd::StartBrowserSignIn{false});
  flows->wait_started(1);
  core.send(cmd::StartBrowserSignIn{false});  // a restart drops the first flow
  flows->wait_started(2);
  flows->wait_ended(1);
  flows->complete(1, owl(4000000000));  // too late: nobody listens
  flows->complete(2, owl(4000000000));
  // Two SignInStarted, then SessionChanged and the failed save: the session is announced before
  // the error, and the error does not take it back.
  window.wait_for_count(4);
  // If this did start a flow, it would become the third one, and the completion meant for the next
  // sign-in would reach the wrong call.
  core.send(cmd::StartBrowserSignIn{false});  // a session is held: nothing at all
  core.send(cmd::ForgetSession{});
  window.wait_for_count(5);

  core.send(cmd::StartBrowserSignIn{false});
  // No separate wait is needed here, because complete itself waits until the third call has
  // started.
  flows->complete(3, fail("Вход отменён в браузере"));
  window.wait_for_count(7);
  core.send(cmd::StartBrowserSignIn{false});
  flows->wait_started(4);
  core.send(cmd::CancelBrowserSignIn{});
  flows->wait_ended(4);
  core.send(cmd::CancelBrowserSignIn{});  // nothing pending: nothing
  // Commands are handled in order, so the answer to this one proves that the second cancel was
  // already handled and posted nothing.
  core.send(cmd::CloseGame{});
  window.wait_for_count(10);
  core.close();

  EXPECT_EQ(window.lines(), (std::vector<std::string>{
                                "SignInStarted",
                                "SignInStarted",
                                "SessionChanged Calm_Owl",
                                "SignInFailed: Не удалось сохранить вход Quillbrook: диск переполнен",
                                "SessionChanged -",
                                "SignInStarted",
                                "SignInFailed: Вход отменён в браузере",
                                "SignInStarted",
                                "SessionChanged -",
                                "PlayStatus: Окно игры недоступно для закрытия",
                            }));
  EXPECT_EQ(flows->ended(), 4u) << "every flow ended, none left behind";
  EXPECT_EQ(logouts.load(), 1) << "the unsaved session was held, and signed out";
  const auto log = read_text(storage::event_log_path(core.root()));
  std::size_t seen = 0;
  // Counts occurrences, not log lines, by searching again from one byte past the last hit. One of
  // the two comes from the event sink logging SignInFailed.
  for (auto at = log.find("диск переполнен"); at != std::string::npos; at = log.find("диск переполнен", at + 1)) ++seen;
  EXPECT_EQ(seen, 2u) << log;
}

// Pins the boundary: with the clock frozen at the expiry second itself, the session already counts
// as expired. It is still announced first and then dropped.
TEST(CoreLoop, ASessionIsDroppedAtExactlyItsExpiry) {
  CoreHarness core;
  auto services = offline_services(std::make_shared<GameDesk>());
  constexpr std::uint64_t kNow = 1900000000;
  services.unix_time_nanos = [] { return kNow * 1000000000ULL; };
  services.load_saved_session = [] { return std::optional<StoredSession>(owl(kNow)); };
  std::atomic<int> deleted{0};
  services.delete_session_file = [&deleted]() -> Result<void> {
    ++deleted;
    return {};
  };
  core.start(std::move(services));
  EXPECT_EQ(core.window().wait_for_count(2), (std::vector<std::string>{"SessionChanged Calm_Owl", "SessionChanged -"}));
  // The file's deletion is counted on the core's side, so the count is read after the core has
  // ended; exactly 1 also rules out a second deletion during shutdown.
  core.close();
  EXPECT_EQ(deleted.load(), 1);
}

TEST(CoreLoop, ASteadyStreamOfCommandsNeverPostponesTheExpiry) {
  CoreHarness core;
  auto services = offline_services(std::make_shared<GameDesk>());
  // This test runs on real time: two seconds leave room to see the session announced before it
  // goes.
  const std::uint64_t expires = qb::unix_time_now() + 2;
  services.load_saved_session = [expires] { return std::optional<StoredSession>(owl(expires)); };
  core.start(std::move(services));
  core.window().wait_for("SessionChanged Calm_Owl");
  // A command at every moment: each one wakes the loop long before 30 s have passed.
  bool dropped = false;
  // The sign-in announcement is event 1, so after command number sent at least sent + 1 events are
  // due: the first command waits for 2. Waiting each time keeps commands from piling up, and the
  // upper bound ends the loop if the expiry never comes.
  for (std::size_t sent = 1; !dropped && sent < 1000000; ++sent) {
    core.send(cmd::CloseGame{});
    dropped = core.window().wait_for_count_then_contains(sent + 1, "SessionChanged -");
  }
  EXPECT_TRUE(dropped);
  // The drop must not come early either.
  EXPECT_GE(qb::unix_time_now(), expires);
}

TEST(CoreLoop, CommandsQueuedBehindALongInstallKeepTheirOrderAndOutliveTheQueue) {
  CoreHarness core;
  auto services = offline_services(std::make_shared<GameDesk>());
  auto installs = std::make_shared<ControlledCall<Result<std::string>>>();
  services.install_into_folder = [installs](fs::path, EventSink, CoreExecutors) { return installs->wait(); };
  core.start(std::move(services));
  core.send(cmd::InstallIntoFolder{"/games"});
  // The install is now suspended inside the loop, so what is sent next has to queue behind it.
  installs->wait_started(1);
  core.send(cmd::CloseGame{});
  core.send(cmd::WriteDiagnosticsReport{});
  core.send(cmd::InstallIntoFolder{"/games"});
  core.drop_sender();  // the window closes while the install runs
  // One line proves two things: progress is posted before the install is called, and the close
  // command has not been handled while it runs.
  EXPECT_EQ(core.window().lines(),
            std::vector<std::string>{"MaintenanceProgress: Проверяю Windows и место на диске…"});
  installs->complete(1, "Установка завершена.");
  // Blocks until the loop has worked through the two commands in between and started the second
  // install. The first completion must therefore come before it, or this wait would run into its
  // limit.
  installs->complete(2, fail("Недостаточно места на диске"));
  core.close();
  EXPECT_EQ(core.window().lines(), (std::vector<std::string>{
                                       "MaintenanceProgress: Проверяю Windows и место на диске…",
                                       "TaskFinished ok: Установка завершена. (after install)",
                                       "PlayStatus: Окно игры недоступно для закрытия",
                                       "DiagnosticsReportReady ok",
                                       "MaintenanceProgress: Проверяю Windows и место на диске…",
                                       "TaskFinished error: Недостаточно места на диске (after install)",
                                   }));
}

// Uses the spawning function directly, without the harness. There is no thread handle to join
// here, so the destruction of the window proxy serves as the sign that the core has finished.
TEST(CoreThread, TheSpawnedCoreAnswersAndEndsWhenTheSenderIsDropped) {
  qb::test::IsolatedUser user;
  qb::test::TempDir root;
  qb::test::EnvGuard root_env("QUILLBROOK_ROOT", root.path().c_str());
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  // Shared with the proxy so that the mutex and condition outlive it: the proxy's destructor still
  // locks and notifies them, on whichever thread releases it last.
  auto ended = std::make_shared<Ended>();
  // The window's proxy, held only by the core's sink once it is handed over.
  class Proxy final : public WindowEventProxy {
   public:
    explicit Proxy(std::shared_ptr<Ended> ended) : ended_(std::move(ended)) {}
    ~Proxy() override {
      {
        std::lock_guard lock(ended_->mutex);
        ended_->ended = true;
      }
      ended_->changed.notify_all();
    }
    bool post(CoreEvent event) override {
      std::lock_guard lock(ended_->mutex);
      lines.push_back(describe(event));
      ended_->changed.notify_all();
      return true;
    }
    // Guarded by the mutex in the shared state, not by one of its own, so a reader must hold that
    // lock.
    std::vector<std::string> lines;

   private:
    std::shared_ptr<Ended> ended_;
  };
  auto proxy = std::make_shared<Proxy>(ended);
  // A plain pointer, because a second owner here would keep the proxy alive and its destructor
  // would never signal. It is valid just as long as the core holds the proxy, so it must not be
  // used once the sender is dropped.
  Proxy* window = proxy.get();
  std::optional<CommandSender> sender = spawn_core_thread(std::move(proxy), offline_services(std::make_shared<GameDesk>()));
  ASSERT_TRUE(sender->send(cmd::CloseGame{}));
  {
    std::unique_lock lock(ended->mutex);
    ASSERT_TRUE(ended->changed.wait_for(lock, 30s, [&] { return !window->lines.empty(); }));
    EXPECT_EQ(window->lines, std::vector<std::string>{"PlayStatus: Окно игры недоступно для закрытия"});
  }
  // This was the one sender, so the queue closes, the loop ends, and the sink releases the proxy.
  sender.reset();
  std::unique_lock lock(ended->mutex);
  EXPECT_TRUE(ended->changed.wait_for(lock, 30s, [&] { return ended->ended; })) << "the core let go of the window";
}
