// The stand-in game's real window under Xvfb with openbox: found by its executable, raised (also
// from minimised), asked to close; the process identity test; following a game the launcher did not
// start; and the activation exchange with the stand-in's own listener.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "game_window/game_window.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/process.hpp"
#include "support/desktop_session.hpp"
#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Waits for a condition of the desktop that nothing announces to us (the window manager's lists);
// bounded, so a failing test ends.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
  // The deadline is fixed once from a monotonic clock, so a change of the system time can neither
  // shorten nor stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once and may still succeed on
  // the pass that crosses the deadline. A slow condition can therefore overrun the limit by its
  // own running time plus one 10 ms sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The same path serves to start the program and as the executable the window lookups are asked
// for.
fs::path standin() { return tool_path("game-standin"); }

// The script travels as JSON text in an environment variable. A failed start throws, because a
// function that returns a value cannot use the ASSERT macros; GoogleTest reports the exception as
// a failure of the running test. Passing another program runs the same kind of script under a
// different executable path.
platform::ChildProcess start_standin(const json& script, const fs::path& program = standin()) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.environment.set("GAME_STANDIN_SCRIPT", script.dump());
  auto child = platform::spawn_process(spec);
  if (!child) throw std::runtime_error(child.error());
  // The dereferenced result is an lvalue, so the child has to be moved out explicitly to hand its
  // ownership to the caller.
  return std::move(*child);
}

// Asks the window manager to minimise the window, as a pager would (ICCCM WM_CHANGE_STATE).
void minimise(platform::WindowHandle window) {
  // A null display name makes xcb read DISPLAY, so a desktop session must be alive when this is
  // called.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // 15 is the length of "WM_CHANGE_STATE", since xcb takes names with a count and not up to a
  // terminator. The 0 before it has the server create the atom if it does not exist yet.
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 15, "WM_CHANGE_STATE"), nullptr);
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window);
  event.type = reply->atom;
  event.data.data32[0] = 3;  // IconicState
  std::free(reply);
  // The event goes to the root window, while event.window names the window to be minimised. The
  // substructure masks deliver it to the client that manages the root's children, which is the
  // window manager.
  const auto sent = xcb_send_event_checked(
      c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&event));
  // The check waits for the server to process the request, so the event is not lost when the
  // connection closes right after. It returns null on success, which free accepts. The window
  // manager acts later still, so callers have to poll for the minimised state.
  std::free(xcb_request_check(c, sent));
  xcb_disconnect(c);
}

// The filter is both question and answer: it goes in with the process id to match and comes back
// with found and window filled in. Without a match the result is empty, so dereference it only
// once a window is known to exist.
std::optional<platform::WindowHandle> window_of(std::uint32_t pid) {
  game_window::GameWindowFilter filter;
  filter.pid_filter = true;
  filter.wanted_process_id = pid;
  filter = game_window::enumerate_game_windows(filter);
  if (!filter.found) return std::nullopt;
  return filter.window;
}

TEST(GameWindow, FoundRaisedAndClosedOnARealDesktop) {
  DesktopSession desktop;
  TempDir dir;
  // A second copy of the program: its windows belong to another executable.
  const fs::path other = dir / "другая игра.exe";
  fs::copy_file(standin(), other);
  ASSERT_TRUE(platform::make_owner_executable(other));

  // The two scripts end with different codes, 0 and 5, so the exit statuses read below show which
  // process reacted to which request. Each one stays alive in wait_closed until its window is
  // closed.
  auto game = start_standin(json{{"close_code", 0}, {"steps", json::array({json{{"window", "Quillbrook"}},
                                                                            json{{"wait_closed", true}}})}});
  auto rival = start_standin(json{{"close_code", 5}, {"steps", json::array({json{{"window", "Другое окно"}},
                                                                             json{{"wait_closed", true}}})}},
                             other);
  // Starting a process does not wait for its window, so both windows must be listed before
  // anything is raised. Each lookup has to give the id of its own process although both run the
  // same program code.
  ASSERT_TRUE(eventually([&] { return game_window::find_game_window(standin()) == game.id(); }));
  ASSERT_TRUE(eventually([&] { return game_window::find_game_window(other) == rival.id(); }));
  EXPECT_FALSE(game_window::find_game_window(dir / "nothing.exe"));

  // Raised, also after the other window took the foreground and after being minimised.
  ASSERT_TRUE(game_window::activate_game_window(rival.id()));
  EXPECT_EQ(platform::foreground_window(), window_of(rival.id()));
  // The rival holds the foreground at this point, so the game can pass the next comparison only if
  // the activation really moved it.
  ASSERT_TRUE(game_window::activate_game_window(game.id()));
  EXPECT_EQ(platform::foreground_window(), window_of(game.id()));
  // The handle is kept from before the minimising, so the last foreground check proves that the
  // same window came back. The dereference relies on the activation above having found it.
  const auto window = *window_of(game.id());
  minimise(window);
  ASSERT_TRUE(eventually([&] { return platform::is_window_minimized(window); }));
  EXPECT_TRUE(game_window::activate_game_window(game.id()));
  EXPECT_TRUE(eventually([&] { return !platform::is_window_minimized(window); }));
  EXPECT_EQ(platform::foreground_window(), window);

  // Closing: only a window of that process and executable; the game ends by itself.
  EXPECT_FALSE(game_window::close_game_window(game.id(), other));
  // The refused call before this one named the other executable and must have left the window
  // open, or there would be nothing left to close here.
  EXPECT_TRUE(game_window::close_game_window(game.id(), standin()));
  auto status = game.wait();
  ASSERT_TRUE(status);
  // The code is the script's close_code, which shows that the program ran to its own end after the
  // request.
  EXPECT_EQ(status->code, 0);
  // Without an executable the process id alone selects the window.
  EXPECT_TRUE(game_window::close_game_window(rival.id(), std::nullopt));
  auto rival_status = rival.wait();
  ASSERT_TRUE(rival_status);
  EXPECT_EQ(rival_status->code, 5);
  // The game has been waited for, so its id no longer has a window to raise or close.
  EXPECT_FALSE(game_window::activate_game_window(game.id()));
  EXPECT_FALSE(game_window::close_game_window(game.id(), std::nullopt));
}

TEST(GameWindow, ADialogOfTheGameIsNotItsWindow) {
  DesktopSession desktop;
  TempDir dir;
  // The script blocks until this file exists, which holds the state "dialog but no window" for as
  // long as the checks below need it.
  const fs::path go = dir / "go";
  auto game = start_standin(json{{"close_code", 3},
                                 {"steps", json::array({json{{"dialog", "Ошибка"}}, json{{"wait_file", go.string()}},
                                                        json{{"window", "Quillbrook"}}, json{{"wait_closed", true}}})}});
  // The window manager lists the dialog, a shown window of the game's process with an owner.
  ASSERT_TRUE(eventually([&] {
    // Waiting for the dialog to be listed matters: without it, the three refusals below would also
    // pass on a desktop where nothing had appeared yet.
    for (const auto& w : platform::top_level_windows()) {
      if (w.process_id == game.id() && w.visible && w.has_owner) return true;
    }
    return false;
  }));
  EXPECT_FALSE(game_window::find_game_window(standin()));
  EXPECT_FALSE(game_window::activate_game_window(game.id()));
  EXPECT_FALSE(game_window::close_game_window(game.id(), standin()));

  // Its own window, listed after the dialog, is the one found and closed.
  write_text(go, "");
  ASSERT_TRUE(eventually([&] { return game_window::find_game_window(standin()) == game.id(); }));
  EXPECT_TRUE(game_window::activate_game_window(game.id()));
  EXPECT_TRUE(game_window::close_game_window(game.id(), standin()));
  auto status = game.wait();
  ASSERT_TRUE(status);
  // Code 3 again comes from the script, so the request reached the main window on which
  // wait_closed depends.
  EXPECT_EQ(status->code, 3);
}

// With the variable taken away there is no display to connect to, and each call must answer with
// an empty or false result. The process id 1 is just a number to ask about.
TEST(GameWindow, NoDisplayMeansNoWindows) {
  EnvGuard no_display("DISPLAY", nullptr);
  EXPECT_TRUE(platform::top_level_windows().empty());
  EXPECT_FALSE(game_window::find_game_window(standin()));
  EXPECT_FALSE(game_window::activate_game_window(1));
  EXPECT_FALSE(game_window::close_game_window(1, std::nullopt));
  EXPECT_FALSE(platform::foreground_window());
}

TEST(GameProcess, IdentityByPathCaseOrSameFile) {
  TempDir dir;
  const fs::path link = dir / "link-to-game";
  fs::create_symlink(standin(), link);
  const fs::path go = dir / "go";
  auto game = start_standin(json{{"steps", json::array({json{{"wait_file", go.string()}}})}});
  std::string upper = standin().string();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // plain char can hold for non-ASCII bytes of a path.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(game_window::is_game_process(game.id(), standin()));
  // The upper-case spelling matches by text when case is ignored; the link on the next line has a
  // different name and can match only by being the same file.
  EXPECT_TRUE(game_window::is_game_process(game.id(), upper));
  EXPECT_TRUE(game_window::is_game_process(game.id(), link));
  EXPECT_FALSE(game_window::is_game_process(game.id(), tool_path("prepare-standin")));
  write_text(go, "");
  ASSERT_TRUE(game.wait());
  // After the wait the process is gone, so the path that matched before must no longer match its
  // id. Id 0 stands for no game and is refused as well.
  EXPECT_FALSE(game_window::is_game_process(game.id(), standin()));
  EXPECT_FALSE(game_window::is_game_process(0, standin()));
}

TEST(GameProcess, PollReportsTheEndOnlyForTheGameItFollows) {
  TempDir dir;
  const fs::path go = dir / "go";
  auto game = start_standin(json{{"steps", json::array({json{{"wait_file", go.string()}}})}});
  const std::uint32_t pid = game.id();
  std::vector<core::CoreEvent> events;
  // The sink appends to a local vector without a lock. That works because the watcher runs inside
  // io, and io is run on this same thread.
  auto sink = core::EventSink::from_function([&](core::CoreEvent e) { events.push_back(std::move(e)); });

  // This shared word holds the id of the game being followed. It and the sink are declared before
  // io, so they outlive a coroutine that io still holds when it is destroyed.
  core::RunningGame running;
  running.store(pid);
  boost::asio::io_context io;
  boost::asio::co_spawn(io, game_window::poll_running_game(pid, standin(), running, sink, 10ms),
                        boost::asio::detached);
  // At an interval of 10 ms, 50 ms leaves room for several polls, so the silence is not just that
  // of a watcher that has yet to look.
  io.run_for(50ms);  // still running: nothing reported
  EXPECT_TRUE(events.empty());
  write_text(go, "");
  ASSERT_TRUE(game.wait());
  // This returns once the coroutine has finished and io has no work left, so a watcher that missed
  // the end of the game would hang here.
  io.run();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<core::ev::GameExited>(events[0]).text, "Игровой процесс завершился");
  // The watcher also resets the word to 0, which marks that no game is followed any more.
  EXPECT_EQ(running.load(), 0u);

  // A newer game holds the word: the watcher of the old one leaves it alone and says nothing.
  running.store(pid + 1);
  // The previous run ended for lack of work and left io stopped. Without the restart the next run
  // would return at once, and the checks after it would pass with no watcher having run.
  io.restart();
  boost::asio::co_spawn(io, game_window::poll_running_game(pid, standin(), running, sink, 10ms),
                        boost::asio::detached);
  io.run();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(running.load(), pid + 1);
}

TEST(GameProcess, ActivationReachesTheGamesOwnListener) {
  TempDir dir;
  const fs::path lock = dir / "Quillbrook/game-instance.lock";
  const fs::path events = dir / "events.log";
  const fs::path go = dir / "go";
  platform::ProcessSpec spec;
  spec.program = standin();
  spec.environment.set("QUILLBROOK_GAME_INSTANCE_FILE", lock.string());
  spec.environment.set("GAME_STANDIN_SCRIPT",
                       json{{"events", events.string()},
                            {"steps", json::array({json{{"lock", true}}, json{{"wait_file", go.string()}}})}}
                           .dump());
  auto game = platform::spawn_process(spec);
  ASSERT_TRUE(game);
  ASSERT_TRUE(eventually([&] { return read_text(events).find("lock-written") != std::string::npos; }));
  game_window::ActivationConfig config;
  config.lock_path = lock;
  auto r = game_window::activate_running_game(config);
  ASSERT_TRUE(r) << r.error();
  // The result has two layers: an error if the exchange failed, and otherwise a flag that tells
  // whether a running game was activated.
  EXPECT_TRUE(*r);
  // The log is written by the other process, so its line may appear after the call has returned
  // and has to be polled for.
  EXPECT_TRUE(eventually([&] { return read_text(events).find("activated") != std::string::npos; }));
  write_text(go, "");
  ASSERT_TRUE(game->wait());
}

}  // namespace
}  // namespace qb::test
