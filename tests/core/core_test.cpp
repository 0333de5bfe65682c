#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/command_queue.hpp"
#include "events/event_sink.hpp"
#include "events/running_game.hpp"
#include "storage/event_log.hpp"
#include "support/temp_dir.hpp"

namespace asio = boost::asio;
using namespace qb::core;
using namespace std::chrono_literals;

namespace {

// Stands in for the window loop's proxy: records what reaches the window, or refuses once closed.
class RecordingProxy : public WindowEventProxy {
public:
  bool post(CoreEvent event) override {
    std::lock_guard lock(mutex);
    if (closed) return false;
    received.push_back(std::move(event));
    return true;
  }
  std::mutex mutex;
  bool closed = false;
  std::vector<CoreEvent> received;
};

std::string log_text(const std::filesystem::path& root) {
  std::error_code ec;
  if (!std::filesystem::exists(qb::storage::event_log_path(root), ec)) return {};
  return qb::test::read_text(qb::storage::event_log_path(root));
}

}  // namespace

TEST(CoreEvents, FailureTextsOfTheLoggedKinds) {
  struct Case {
    const char* name;
    CoreEvent event;
    std::optional<std::string> logged;
  };
  using Kind = ev::UpdateOutcome::Kind;
  const Case cases[] = {
      {"sign-in failed", ev::SignInFailed{"нет связи"}, "нет связи"},
      {"folder move failed", ev::DataFolderMoved{true, "занято"}, "занято"},
      {"folder moved", ev::DataFolderMoved{false, "готово"}, std::nullopt},
      {"update failed", ev::UpdateCheckFinished{{Kind::Failed, "сбой", {}}}, "сбой"},
      {"update installed", ev::UpdateCheckFinished{{Kind::Installed, {}, "/x/launcher"}}, std::nullopt},
      {"update nothing", ev::UpdateCheckFinished{{Kind::NothingToDo, {}, {}}}, std::nullopt},
      {"task error", ev::TaskFinished{Outcome<std::string>::failure("ошибка"), false}, "ошибка"},
      {"task success", ev::TaskFinished{Outcome<std::string>::success("Готово"), true}, std::nullopt},
      {"play failed", ev::PlayFailed{"Игра уже запущена, ожидаю её окно"}, "Игра уже запущена, ожидаю её окно"},
      {"report error", ev::DiagnosticsReportReady{Outcome<std::filesystem::path>::failure("диск")}, "диск"},
      {"report path", ev::DiagnosticsReportReady{Outcome<std::filesystem::path>::success("/r.txt")}, std::nullopt},
      {"play status", ev::PlayStatus{"Запуск"}, std::nullopt},
      {"game exited", ev::GameExited{"Игра завершилась с кодом 1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_failure_text(c.event), c.logged) << c.name;
  }
}

TEST(CoreEvents, KindNumbersFollowTheProtocolOrder) {
  // The numbers are what the window and logs see; a reordering would change them silently.
  EXPECT_EQ(UiCommand(cmd::PlayGame{}).index(), 3u);
  EXPECT_EQ(UiCommand(cmd::WriteDiagnosticsReport{}).index(), 11u);
  EXPECT_EQ(std::variant_size_v<UiCommand>, 12u);
  EXPECT_EQ(CoreEvent(ev::TaskFinished{}).index(), 8u);
  EXPECT_EQ(CoreEvent(ev::GameAlreadyRunning{}).index(), 17u);
  EXPECT_EQ(std::variant_size_v<CoreEvent>, 21u);
}

TEST(EventSink, LogsFailuresBeforeForwardingAndDropsAfterTheLoopEnds) {
  qb::test::TempDir root;
  auto proxy = std::make_shared<RecordingProxy>();
  EventSink sink = make_event_sink(root.path(), proxy);

  sink(ev::MaintenanceProgress{"Загрузка"});
  sink(ev::TaskFinished{Outcome<std::string>::success("Клиент готов"), false});
  sink(ev::DataFolderMoved{false, "Папка перенесена"});
  sink(ev::DiagnosticsReportReady{Outcome<std::filesystem::path>::success(root / "r.txt")});
  EXPECT_EQ(log_text(root.path()), "") << "success forms are never logged";
  ASSERT_EQ(proxy->received.size(), 4u);
  EXPECT_EQ(std::get<ev::MaintenanceProgress>(proxy->received[0]).text, "Загрузка");

  proxy->closed = true;
  // The window is gone: the sender sees nothing, and the failure still reaches the event log.
  sink(ev::PlayFailed{"Не удалось запустить игру"});
  std::move(sink).consume(ev::SignInFailed{"Вход отменён"});
  EXPECT_FALSE(sink);
  EXPECT_EQ(proxy->received.size(), 4u);
  const auto log = log_text(root.path());
  EXPECT_NE(log.find("Не удалось запустить игру"), std::string::npos) << log;
  EXPECT_NE(log.find("Вход отменён"), std::string::npos) << log;
}

TEST(EventSink, KeepsLoggingToTheRootItWasBuiltWith) {
  qb::test::TempDir first, moved;
  qb::test::EnvGuard root_env("QUILLBROOK_ROOT", moved.path().c_str());
  auto proxy = std::make_shared<RecordingProxy>();
  EventSink sink = make_event_sink(first.path(), proxy);
  sink(ev::TaskFinished{Outcome<std::string>::failure("Сбой проверки"), false});
  EXPECT_NE(log_text(first.path()).find("Сбой проверки"), std::string::npos);
  EXPECT_EQ(log_text(moved.path()), "");
}

TEST(EventSink, EventsOfOneTaskArriveInOrderAcrossThreads) {
  qb::test::TempDir root;
  auto proxy = std::make_shared<RecordingProxy>();
  EventSink sink = make_event_sink(root.path(), proxy);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([sink, t] {
      for (int i = 0; i < kEach; ++i) sink(ev::StartStageReached{std::to_string(t), static_cast<std::uint8_t>(i % 100)});
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(proxy->received.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> seen(kThreads, 0);
  for (const auto& e : proxy->received) {
    const auto& stage = std::get<ev::StartStageReached>(e);
    const int t = std::stoi(stage.label);
    EXPECT_EQ(stage.percent, seen[t] % 100);
    ++seen[t];
  }
}

namespace {

// Runs the coroutine on a two-thread runtime, as the core does: on a strand of its own, as the core
// loop runs, so its select and timer never run on both threads at once.
template <class T>
T run_on_runtime(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(asio::make_strand(io), std::move(task), asio::use_future);
  std::thread a([&] { io.run(); }), b([&] { io.run(); });
  T value = future.get();
  a.join();
  b.join();
  return value;
}

}  // namespace

TEST(CommandQueue, DeliversInOrderAndEndsAfterTheLastSenderDrains) {
  asio::io_context io;
  auto [sender, receiver] = make_command_queue();
  ASSERT_TRUE(sender.send(cmd::PlayGame{"play.example:25565"}));
  ASSERT_TRUE(sender.send(cmd::CloseGame{}));

  std::optional<CommandSender> late(std::move(sender));
  std::thread window([&] {
    std::this_thread::sleep_for(50ms);  // the receiver is already waiting on an empty queue
    late->send(cmd::VerifyClient{});
    CommandSender copy = *late;
    late.reset();
    copy.send(cmd::WriteDiagnosticsReport{});
  });  // the copy drops here: the queue closes

  auto kinds = run_on_runtime(io, [&]() -> asio::awaitable<std::vector<std::size_t>> {
    std::vector<std::size_t> out;
    while (auto command = co_await receiver.receive()) out.push_back(command->index());
    co_return out;
  }());
  window.join();
  EXPECT_EQ(kinds, (std::vector<std::size_t>{3, 4, 10, 11}));
  EXPECT_EQ(std::get<cmd::PlayGame>(UiCommand(cmd::PlayGame{"a"})).server_address, "a");
}

TEST(CommandQueue, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_command_queue();
  EXPECT_TRUE(sender.send(cmd::ForgetSession{}));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(cmd::ForgetSession{}));
}

TEST(CommandQueue, CancelledWaitLosesNoCommand) {
  asio::io_context io;
  auto [sender, receiver] = make_command_queue();

  auto result = run_on_runtime(io, [&]() -> asio::awaitable<std::vector<std::size_t>> {
    std::vector<std::size_t> out;
    auto ex = co_await asio::this_coro::executor;
    // A select of the queue against a short timer that keeps both results, as the core loop's: the
    // timer wins while nothing is queued, and a command taken as the timer wins is still handled.
    for (int turn = 0; turn < 200; ++turn) {
      asio::steady_timer timer(ex, 2ms);
      auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, receiver.receive(), asio::deferred),
                                                           timer.async_wait(asio::deferred));
      auto waited = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      auto [order, failure, command, tick] = co_await std::move(waited);
      if (!failure) {
        if (!command) break;
        out.push_back(command->index());
      }
      if (turn == 5) sender.send(cmd::MakeDesktopShortcut{});
      if (turn == 10) sender.send(cmd::UpdateLauncher{});
    }
    while (auto command = receiver.try_receive()) out.push_back(command->index());
    co_return out;
  }());
  EXPECT_EQ(result, (std::vector<std::size_t>{6, 8}));
}

TEST(CommandQueue, AWaitEndedWithTheReceiverNeverReachesTheRuntimeLater) {
  // The receiver goes while a receive of it waits, then the runtime goes; the window's last sender
  // leaves after both and must not post into the runtime that is gone.
  auto [sender, receiver] = make_command_queue();
  std::optional<CommandSender> window(std::move(sender));
  auto owned = std::make_unique<CommandReceiver>(std::move(receiver));
  auto ended = std::make_shared<std::optional<boost::system::error_code>>();
  {
    asio::io_context io;
    asio::co_spawn(io, [](CommandReceiver* r) -> asio::awaitable<void> { co_await r->receive(); }(owned.get()),
                   [ended](std::exception_ptr e) { *ended = e ? asio::error::operation_aborted : boost::system::error_code{}; });
    io.poll();  // the receive now waits on the empty queue
    owned.reset();
    io.poll();  // its end, posted by the receiver's departure, runs
    EXPECT_TRUE(ended->has_value());
  }
  window.reset();
  EXPECT_FALSE(window.has_value());
}

TEST(RunningGame, ClearingAnOldPidNeverClearsANewerGame) {
  RunningGame shared;
  RunningGame watcher = shared;  // a clone sees the same word
  shared.store(4100);
  EXPECT_EQ(watcher.load(), 4100u);
  shared.store(4200);                  // a newer game was launched meanwhile
  EXPECT_FALSE(watcher.clear_if(4100));  // the old game's watcher finds it gone
  EXPECT_EQ(shared.load(), 4200u);
  EXPECT_TRUE(watcher.clear_if(4200));
  EXPECT_FALSE(shared.is_running());
  EXPECT_FALSE(shared.clear_if(0));
}
