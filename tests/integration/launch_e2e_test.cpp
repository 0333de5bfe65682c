// The launch end to end: the stand-in game started from a prepared test-channel folder, with the
// bridge, the start-stage monitor and the exit watcher following it.
#include <filesystem>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client_install/install.hpp"
#include "game_window/game_window.hpp"
#include "launch_fixture.hpp"
#include "platform/desktop_windows.hpp"
#include "support/desktop_session.hpp"
#include "support/release_server.hpp"
#include "storage/settings.hpp"
#include "util/hex.hpp"
#include "support/temp_dir.hpp"
#include "util/hex.hpp"

namespace qb::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Picks out the events that hold an E, in their order, and returns none if there is no such event.
// The pointers lead into the given vector, so it must stay alive and unchanged while they are
// used: callers pass a named copy of the log or the vector a wait predicate was handed, not a
// temporary.
template <class E>
std::vector<const E*> all_of(const std::vector<core::CoreEvent>& events) {
  std::vector<const E*> out;
  for (const auto& e : events) {
    if (const auto* x = std::get_if<E>(&e)) out.push_back(x);
  }
  return out;
}

TEST_F(LaunchFixture, GameGetsItsArgumentsEnvironmentAndSession) {
  // This variable and the cape below stand in the launcher's own environment and must be missing
  // from the game's, so a launch that passed its environment on unfiltered would fail here. HOME,
  // checked further down, does have to pass through.
  EnvGuard session_file("TESSARK_SESSION_FILE", "/tmp/inherited-session");
  EnvGuard cape("TESSARK_OFFLINE_CAPE", "/tmp/inherited-cape.png");
  EnvGuard web("QUILLBROOK_WEB_DNS_IP", nullptr);
  // Quotes, a two-byte letter, a line feed and a control byte: a handover that stopped at the
  // first line or re-encoded the text would change these bytes.
  const std::string body = "{\"name\":\"Calm_Owl\",\"uuid\":\"Ж\"}\n\x01 tail";
  auto req = request(json::array({json{{"exit", 0}}}), body);
  auto cfg = config();
  // A fixed answer keeps real name lookups out of the test; the same address has to come back as
  // QUILLBROOK_WEB_DNS_IP.
  cfg.resolve_web_host = []() -> boost::asio::awaitable<std::optional<boost::asio::ip::address>> {
    co_return boost::asio::ip::make_address("10.1.2.3");
  };
  // The skin path is built from the folder the launch hands over and is later expected under
  // profile/game, which proves that the game folder was passed. No cape is set, so nothing may
  // replace the inherited cape variable.
  cfg.fetch_textures = [](std::vector<json>, fs::path folder) -> boost::asio::awaitable<client_install::ClientAppearance> {
    client_install::ClientAppearance a;
    a.custom_skin = folder / "skins/мой скин.png";
    a.slim = true;
    co_return a;
  };
  const fs::path run = launch_to_exit(std::move(req), std::move(cfg));
  ASSERT_FALSE(run.empty());

  const fs::path prepared = channel_ / "prepared/26.3";
  const fs::path game_folder = channel_ / "profile/game";
  const json given = record();
  // Comparing the whole array fixes the order as well as the values and shows that no further
  // argument is passed. The session itself is thereby kept off the command line, where just the
  // --session-stdin switch appears.
  EXPECT_EQ(given["args"], json::array({"--resources", prepared.string(), "--game-dir", game_folder.string(), "--home",
                                        (run / "tessark-home").string(), "--width", "888", "--height", "486",
                                        "--quickPlayMultiplayer", "127.0.0.1:25586", "--session-stdin"}));
  // Hex makes the comparison exact to the byte, so a missing tail or an added line feed at the end
  // would show.
  EXPECT_EQ(given["session_hex"], hex_encode(body));

  const json& env = given["env"];
  const std::pair<const char*, std::string> expected[] = {
      {"TESSARK_HOME", (run / "tessark-home").string()},
      {"TESSARK_LAUNCHER_HOME", (run / "launcher-home").string()},
      {"TESSARK_LAUNCHER_NO_SELF_UPDATE", "1"},
      {"QUILLBROOK_GAME_INSTANCE_FILE", (user_.local_app_data() / "Quillbrook/game-instance.lock").string()},
      {"XDG_DATA_HOME", (run / "xdg-data").string()},
      {"XDG_CONFIG_HOME", (run / "xdg-config").string()},
      {"TESSARK_API_DISCOVERY", "https://quillbrook.net/discovery"},
      {"QUILLBROOK_PLAYER_NAME", "Calm_Owl"},
      {"QUILLBROOK_BRIDGE_PROTOCOL", "1"},
      {"QUILLBROOK_PLAYTIME_SECS", "0"},
      {"QUILLBROOK_SERVER_ADDR", "127.0.0.1:25586"},
      {"QUILLBROOK_LOBBY_ADDR", "127.0.0.1:25586"},
      {"QUILLBROOK_GAME_VERSION", "Minecraft Java 26.3"},
      {"QUILLBROOK_WEB_DNS_IP", "10.1.2.3"},
      {"TESSARK_OFFLINE_SKIN", (game_folder / "skins/мой скин.png").string()},
      {"TESSARK_OFFLINE_SKIN_MODEL", "slim"},
  };
  for (const auto& [name, value] : expected) {
    // Must come before the lookup: env is const, and operator[] on a const json object has
    // undefined behaviour for a key that is absent.
    ASSERT_TRUE(env.contains(name)) << name;
    EXPECT_EQ(env[name], value) << name;
  }
  EXPECT_FALSE(env.contains("TESSARK_SESSION_FILE"));
  EXPECT_FALSE(env.contains("TESSARK_OFFLINE_CAPE"));
  // The port is left out of the comparison; what matters is that the game is pointed at the
  // loopback address.
  EXPECT_TRUE(env["QUILLBROOK_BRIDGE_ADDR"].get<std::string>().starts_with("127.0.0.1:"));
  const std::string token = env["QUILLBROOK_BRIDGE_TOKEN"];
  EXPECT_EQ(token.size(), 64u);
  // With the length check above, npos means 64 lower-case hex digits. The bridge compares tokens
  // by case, so an upper-case one would be turned away.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(env["HOME"], user_.home().string());  // inherited, untouched

  // The launch's own events, in order, before anything of the tasks.
  const auto events = log_.events();
  // Guards the fixed indices 0 to 5 below. Anything after them comes from tasks that run beside
  // the launch, so neither the total nor the later order is fixed.
  ASSERT_GE(events.size(), 6u);
  const auto* s20 = std::get_if<core::ev::StartStageReached>(&events[0]);
  const auto* s22 = std::get_if<core::ev::StartStageReached>(&events[1]);
  // get_if gives null for another event type, so both pointers are checked before they are
  // followed.
  ASSERT_TRUE(s20 && s22);
  EXPECT_EQ(s20->label, "Вход в Quillbrook");
  EXPECT_EQ(s20->percent, 20);
  EXPECT_EQ(s22->label, "Загрузка скина и плаща");
  EXPECT_EQ(s22->percent, 22);
  ASSERT_TRUE(std::holds_alternative<core::ev::GameLogReady>(events[2]));
  EXPECT_EQ(std::get<core::ev::GameLogReady>(events[2]).path, run / "game-client.log");
  ASSERT_TRUE(std::holds_alternative<core::ev::PlayStatus>(events[3]));
  EXPECT_EQ(std::get<core::ev::PlayStatus>(events[3]).text, "Запускаю Minecraft 26.3 и подключаю к серверу…");
  EXPECT_TRUE(std::holds_alternative<core::ev::GameStarted>(events[4]));
  ASSERT_TRUE(std::holds_alternative<core::ev::OverlayStatus>(events[5]));
  // The process id is compared with the one the game recorded about itself, so the status must
  // name the game process and not some helper that started it.
  EXPECT_EQ(std::get<core::ev::OverlayStatus>(events[5]).text,
            "Игра запущена · PID " + std::to_string(given["pid"].get<int>()) +
                "; ожидаю связь со встроенным оверлеем");

  // The first start's options.
  EXPECT_EQ(read_text(game_folder / "options.txt"),
            "skipMultiplayerWarning:true\nlang:ru_ru\nguiScale:3\nsoundCategory_master:0.5\n");
  // Zero means that no game is running; the id has to be cleared by the time the exit has been
  // reported.
  EXPECT_EQ(running_game_.load(), 0u);
}

TEST_F(LaunchFixture, TheGameOfASignedTestReleaseIsInstalledAndStarted) {
  // The stand-in travels the whole road: a signed test release, the loopback release server, the
  // client installation (with the preparation program), then the launch.
  const ReleaseKey key = make_release_key(dir_ / "keys");
  auto contents = client_release_contents();
  contents["client/quillbrook-game.exe"] = read_text(tool_path("game-standin"));
  const fs::path files = dir_ / "release files";
  for (const auto& [path, bytes] : contents) write_text(files / path, bytes);
  const fs::path tree = dir_ / "tree";
  build_release_tree(key, files, tree, "test", 1);
  ReleaseServer server(tree);
  // Removes the channel folder the fixture prepared, so that whatever the launch finds afterwards
  // was put there by the installation.
  fs::remove_all(channel_);
  client_install::ClientInstallConfig install;
  install.base_url = server.base_url();
  install.signing_key = key.public_key;
  // Runs the installation to its end before the launch begins. Its events go to an empty sink, so
  // log_ holds those of the launch alone.
  auto installed = runtime_.run(client_install::run_client_install(
      channel_, storage::ReleaseChannel::Test, false, core::EventSink::from_function([](core::CoreEvent) {}), install));
  ASSERT_TRUE(installed) << installed.error();

  launch_to_exit(json::array({json{{"log", "first frame after 1 ms"}}, json{{"exit", 0}}}));
  // The record is written by the started game, so reading its arguments shows that the installed
  // program really ran.
  EXPECT_EQ(record()["args"].back(), "--session-stdin");
  EXPECT_EQ(log_.texts<core::ev::GameExited>().back(), "Игра завершила работу штатно (код 0)");
}

// The limit is 256 MiB: 32 fits, while 400 is above it on its own, whatever the process already
// uses. The refusal must not end the game, which still reports it and goes on to its exit step.
TEST_F(LaunchFixture, MemoryLimitRefusesAnAllocationAboveIt) {
  auto req = request(json::array({json{{"allocate_mib", 32}}, json{{"allocate_mib", 400}}, json{{"exit", 0}}}));
  req.settings.memory_mib = 256;
  launch_to_exit(std::move(req), config());
  EXPECT_EQ(game_events(), (std::vector<std::string>{"allocated 32", "refused 400"}));
}

TEST_F(LaunchFixture, ExitRecordsPlaytimeAndMessages) {
  struct Case {
    json steps;
    std::string message;
    json exit_code;
  };
  const Case cases[] = {
      {json::array({json{{"exit", 0}}}), "Игра завершила работу штатно (код 0)", 0},
      {json::array({json{{"exit", 1}}}), "Игра завершилась с ошибкой (код 1)", 1},
      {json::array({json{{"exit", 2}}}), "Игра отклонила параметры запуска (код 2)", 2},
      {json::array({json{{"exit", 7}}}), "Игра завершилась с кодом 7; причина завершения неизвестна", 7},
      {json::array({json{{"signal", 15}}}), "Игра завершилась по сигналу 15 (SIGTERM); причина завершения неизвестна",
       nullptr},
      {json::array({json{{"crash_report", "crash-old.txt"}, {"age_s", 60}}, json{{"crash_report", "crash-new.txt"}},
                    json{{"crash_report", "notes.log"}}, json{{"exit", 1}}}),
       "Игра завершилась с ошибкой (код 1) · crash report: {run}/tessark-home/crash-reports/crash-new.txt", 1},
  };
  std::set<fs::path> runs;
  for (const auto& c : cases) {
    const fs::path run = launch_to_exit(c.steps);
    runs.insert(run);
    std::string message = c.message;
    // The run folder is known only after the launch, so the expected text carries a placeholder.
    // The 5 is the length of "{run}".
    if (auto at = message.find("{run}"); at != std::string::npos) message.replace(at, 5, run.string());
    // The log keeps the events of earlier cases too, so the last exit is the one that belongs to
    // this launch.
    EXPECT_EQ(log_.texts<core::ev::GameExited>().back(), message);

    const json exit = json::parse(read_text(run / "game-exit.json"));
    EXPECT_EQ(exit["event"], "game_exit");
    EXPECT_EQ(exit["schema"], 1);
    EXPECT_EQ(exit["exit_code"], c.exit_code);
    EXPECT_TRUE(exit["duration_seconds"].is_number_unsigned());

    const std::string line = read_text(run / "launcher.log");
    EXPECT_NE(line.find(" pid=" + std::to_string(record()["pid"].get<int>()) + " elapsed="), std::string::npos) << line;
    EXPECT_NE(line.find(" log=" + (run / "game-client.log").string() + " " + message + "\n"), std::string::npos)
        << line;
    // Checked in each round, so that no launch begins with the id of the game before it.
    EXPECT_EQ(running_game_.load(), 0u);
  }
  // A set drops duplicates: had two launches shared a run folder, it would be smaller than the
  // table.
  EXPECT_EQ(runs.size(), std::size(cases));  // a new run folder for every launch
  const std::string playtime = read_text(channel_ / "profile/playtime.txt");
  EXPECT_TRUE(playtime.ends_with("\n"));
}

TEST_F(LaunchFixture, BridgeGreetingsOverlayLinesAndSessionAnswers) {
  auto cfg = config();
  std::vector<std::string> asked;
  // The reference to asked lives in the closure and not in the coroutine's frame, so the
  // configuration that owns the closure must outlive the call. The vector itself is read only
  // after the game has ended.
  cfg.fetch_game_session = [&asked](integration::BridgeSession held)
      -> boost::asio::awaitable<std::optional<std::string>> {
    asked.push_back(held.name + "/" + held.token);
    // The "extra" field is there to be dropped: the game must receive the other three and nothing
    // else.
    co_return std::string(R"({"access_token":"fresh","name":"Calm_Owl","uuid":"u-1","extra":true})");
  };
  // The game goes on only once its overlay lines have been reported: when the game ends, the bridge's
  // outgoing channel closes, and a connection still reading may then end before its last lines.
  const fs::path go = dir_ / "go";
  // Three connections one after another: a greeting with overlay lines, a request for the session,
  // and a greeting with a token of the right length but the wrong value. The fields of overlay
  // lines are percent-encoded, so %20 arrives as a space, and the line of unknown kind must
  // produce no message.
  auto req = request(json::array({
      json{{"bridge", "HELLO"}},
      json{{"send", "NOTICE\tdwa%20slova"}},
      json{{"send", "STATE\t%D0%B3%D0%BE%D1%82%D0%BE%D0%B2\tlobby"}},
      json{{"send", "unknown\tline"}},
      json{{"close_bridge", true}},
      json{{"wait_file", go.string()}},
      json{{"bridge", "SESSION"}},
      json{{"close_bridge", true}},
      json{{"bridge", "HELLO"}, {"token", std::string(64, 'a')}},
      json{{"close_bridge", true}},
      json{{"exit", 0}},
  }));
  ASSERT_TRUE(launch(std::move(req), std::move(cfg)));
  EXPECT_TRUE(log_.wait_until([](const auto& events) { return EventLog::count<core::ev::OverlayMessage>(events) >= 2; }));
  write_text(go, "");
  ASSERT_TRUE(log_.wait_for<core::ev::GameExited>());
  const auto seen = game_events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "reply WELCOME\t1");
  EXPECT_EQ(seen[1], R"(reply {"access_token":"fresh","name":"Calm_Owl","uuid":"u-1"})");
  EXPECT_EQ(seen[2], "reply <closed>");
  // One entry means that the session was fetched once, for the SESSION request, and with the name
  // and token the launcher held.
  EXPECT_EQ(asked, std::vector<std::string>{"Calm_Owl/held-session-token"});

  // The bridge reports the refused greeting from its own task, which may happen after the game's
  // exit has been logged, so the test waits for it before it counts statuses.
  ASSERT_TRUE(log_.wait_until([](const auto& events) {
    std::size_t broken = 0;
    for (const auto* s : all_of<core::ev::OverlayStatus>(events)) broken += s->text.starts_with("Связь") ? 1 : 0;
    return broken >= 1;
  }));
  EXPECT_EQ(log_.texts<core::ev::OverlayMessage>(),
            (std::vector<std::string>{"Сообщение: dwa slova — ", "Состояние: готов — lobby"}));
  const auto statuses = log_.texts<core::ev::OverlayStatus>();
  // One, although three connections were made: neither the session request nor the refused
  // greeting is reported as a connected overlay.
  EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                          [](const std::string& s) { return s.starts_with("Игровой оверлей подключён (127.0.0.1:"); }),
            1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(),
                       "Связь со встроенным оверлеем прервана: неверный токен или версия протокола"),
            1);
}

TEST_F(LaunchFixture, StagesRiseToTheFirstFrameAndTheWindowIsAskedForward) {
  // Without a display the launcher cannot raise the window itself, so at the first frame it has to
  // send WINDOW, tab, FOCUS over the bridge. The test with a desktop covers the other way.
  EnvGuard no_display("DISPLAY", nullptr);
  const fs::path go = dir_ / "go";
  // The log lines drive the stages. The first gives 45; the second holds two marks and gives 66
  // and then 85; the repeated loading line adds nothing, as stages do not go back. The first-frame
  // line is written in two pieces, "first fr" and "ame after 12 ms", so the monitor must join them
  // before it can report 100.
  launch(json::array({
      json{{"bridge", "HELLO"}},
      json{{"log", "loading screen shown"}},
      json{{"log", "x core-ready; world renderer ready"}},
      json{{"log", "loading screen shown again"}},
      json{{"log_part", "[render] first fr"}},
      json{{"log", "ame after 12 ms"}},
      json{{"expect", 1}},
      json{{"wait_file", go.string()}},
      json{{"exit", 0}},
  }));
  // The game is held at the go file until the first frame has been noticed; otherwise its exit
  // could come before the monitor had read the last log lines.
  ASSERT_TRUE(log_.wait_for<core::ev::GameReady>());
  write_text(go, "");
  ASSERT_TRUE(log_.wait_for<core::ev::GameExited>());
  std::vector<std::pair<std::string, int>> stages;
  const auto events = log_.events();
  for (const auto* s : all_of<core::ev::StartStageReached>(events)) stages.emplace_back(s->label, s->percent);
  EXPECT_EQ(stages, (std::vector<std::pair<std::string, int>>{{"Вход в Quillbrook", 20},
                                                              {"Загрузка скина и плаща", 22},
                                                              {"Игровой процесс запущен", 30},
                                                              {"Подготовка игрового окна", 45},
                                                              {"Основные ресурсы загружены", 66},
                                                              {"Рендер мира готов", 85},
                                                              {"Первый кадр отрисован", 100}}));
  EXPECT_EQ(EventLog::count<core::ev::StartUnconfirmed>(log_.events()), 0u);
  EXPECT_EQ(game_events(), (std::vector<std::string>{"reply WELCOME\t1", "line WINDOW\tFOCUS"}));
}

TEST_F(LaunchFixture, OnADesktopTheGameWindowComesForwardAndClosesTheGame) {
  DesktopSession desktop;
  const fs::path go = dir_ / "go";
  launch(json::array({
      json{{"window", "Quillbrook"}},
      json{{"bridge", "HELLO"}},
      json{{"wait_file", go.string()}},
      json{{"log", "first frame after 3 ms"}},
      json{{"wait_closed", true}},
  }));
  const std::uint32_t pid = running_game_.load();
  ASSERT_NE(pid, 0u);
  // The first frame comes once the window manager has taken the window on.
  const fs::path game_exe = channel_ / "client/quillbrook-game.exe";
  const auto listed = std::chrono::steady_clock::now() + 10s;
  // Waits for the window to be listed, for 10 seconds at most. Running out of time just ends the
  // loop; the assertion after it decides.
  while (game_window::find_game_window(game_exe) != pid && std::chrono::steady_clock::now() < listed) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(game_window::find_game_window(game_exe), pid);
  write_text(go, "");
  ASSERT_TRUE(log_.wait_for<core::ev::GameReady>());
  // The monitor brought the window forward itself (so it had no need to ask the overlay).
  game_window::GameWindowFilter filter;
  // The search is narrowed to the started process, so a window of another program cannot satisfy
  // the check. The same structure carries the conditions in and the result out.
  filter.pid_filter = true;
  filter.wanted_process_id = pid;
  filter = game_window::enumerate_game_windows(filter);
  ASSERT_TRUE(filter.found);
  EXPECT_EQ(platform::foreground_window(), filter.window);

  // Closing the window from the launcher ends the game, which the exit watcher records.
  EXPECT_TRUE(game_window::close_game_window(pid, game_exe));
  ASSERT_TRUE(log_.wait_for<core::ev::GameExited>());
  // The script has no exit step and ends with the wait for the closed window, so code 0 shows an
  // orderly end and not a killed process.
  EXPECT_EQ(log_.texts<core::ev::GameExited>().back(), "Игра завершила работу штатно (код 0)");
  EXPECT_EQ(game_events(), (std::vector<std::string>{"window-opened", "reply WELCOME\t1", "window-closed"}));
  EXPECT_EQ(running_game_.load(), 0u);
}

TEST_F(LaunchFixture, ExitIsRecordedAlsoWhenTheRunLogCannotBeOpened) {
  const fs::path go = dir_ / "go";
  ASSERT_TRUE(launch(json::array({json{{"wait_file", go.string()}}, json{{"exit", 1}}})));
  const fs::path run = run_folder_of_last_launch();
  // A directory of that name makes opening the file fail. It is put there while the game still
  // waits for the go file, hence before the exit watcher has an exit to write down.
  fs::create_directory(run / "launcher.log");  // a folder where the log would be
  write_text(go, "");
  ASSERT_TRUE(log_.wait_for<core::ev::GameExited>());
  EXPECT_EQ(log_.texts<core::ev::GameExited>().back(), "Игра завершилась с ошибкой (код 1)");
  EXPECT_EQ(json::parse(read_text(run / "game-exit.json"))["exit_code"], 1);
  // The three records do not depend on each other: without a log line, the message, the JSON file
  // and the playtime must still come.
  EXPECT_TRUE(fs::exists(channel_ / "profile/playtime.txt"));
  EXPECT_TRUE(fs::is_directory(run / "launcher.log"));
}

TEST_F(LaunchFixture, TheExitOfAnOlderGameLeavesANewerGamesIdAlone) {
  const fs::path go = dir_ / "go";
  ASSERT_TRUE(launch(json::array({json{{"wait_file", go.string()}}, json{{"exit", 0}}})));
  const std::uint32_t pid = running_game_.load();
  ASSERT_NE(pid, 0u);
  // With pid 100, say, the id now reads 101. When 100 exits, the watcher may clear the id only if
  // it still reads 100; setting it to zero regardless would lose the newer game.
  running_game_.store(pid + 1);  // another game has been adopted meanwhile
  write_text(go, "");
  ASSERT_TRUE(log_.wait_for<core::ev::GameExited>());
  EXPECT_EQ(running_game_.load(), pid + 1);
}

TEST_F(LaunchFixture, StartUnconfirmedWithoutAFirstFrame) {
  const fs::path go = dir_ / "go";
  auto cfg = config();
  // Short enough to run out while the game waits for the go file. That file is written only after
  // StartUnconfirmed, so the report comes from the limit and not from the game's exit.
  cfg.monitor.first_frame_limit = 300ms;
  launch(request(json::array({json{{"log", "loading screen shown"}}, json{{"log_part", "first frame after"}},
                              json{{"wait_file", go.string()}}, json{{"exit", 0}}})),
         std::move(cfg));
  ASSERT_TRUE(log_.wait_for<core::ev::StartUnconfirmed>());
  write_text(go, "");
  ASSERT_TRUE(log_.wait_for<core::ev::GameExited>());
  // The last log text was "first frame after", with no number and no line end. It must not count
  // as a first frame, not even once the game has exited and no more text can follow.
  EXPECT_EQ(EventLog::count<core::ev::GameReady>(log_.events()), 0u);
  // The copy needs a name because the pointers in stages lead into it; they would dangle if
  // log_.events() were passed directly.
  const auto events = log_.events();
  const auto stages = all_of<core::ev::StartStageReached>(events);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back()->percent, 45);
}

// On the test channel the lobby is the server itself, so one lookup serves both. The public case
// with spaces shows that the address is recognised as the lobby despite them, yet is looked up as
// typed; the stub's exact comparison does not match it, so that lookup succeeds. In the last case
// the lobby is looked up separately and fails, and the game gets its unresolved address.
TEST_F(LaunchFixture, ServerAndLobbyLookups) {
  const fs::path public_channel = prepare_channel(storage::ReleaseChannel::Public);
  // The game must see 41 without the line feed. Both public launches read this file and expect the
  // same number, so the short first run must not raise the total.
  write_text(public_channel / "profile/playtime.txt", "41\n");
  struct Case {
    storage::ReleaseChannel channel;
    std::string server_address;
    std::vector<std::string> looked_up;
    std::string lobby_env;
  };
  const std::string lobby = storage::default_server_address();
  const Case cases[] = {
      {storage::ReleaseChannel::Test, "127.0.0.1:25586", {"127.0.0.1:25586"}, "resolved 127.0.0.1:25586"},
      {storage::ReleaseChannel::Public, " " + lobby + "\t", {" " + lobby + "\t"}, "resolved  " + lobby + "\t"},
      {storage::ReleaseChannel::Public, "mc.example.org:25565", {"mc.example.org:25565", lobby}, lobby},
  };
  for (const auto& c : cases) {
    std::vector<std::string> looked_up;
    auto cfg = config();
    cfg.resolve_server = [&looked_up, &lobby](std::string address) -> boost::asio::awaitable<Result<std::string>> {
      looked_up.push_back(address);
      if (address == lobby) co_return fail("no lobby today");  // a failed lobby lookup is dropped
      co_return "resolved " + address;
    };
    auto req = request(json::array({json{{"exit", 0}}}), "");
    req.settings.release_channel = c.channel;
    req.server_address = c.server_address;
    launch_to_exit(std::move(req), std::move(cfg));
    EXPECT_EQ(looked_up, c.looked_up);
    const json env = record()["env"];
    EXPECT_EQ(env["QUILLBROOK_SERVER_ADDR"], "resolved " + c.server_address);
    EXPECT_EQ(env["QUILLBROOK_LOBBY_ADDR"], c.lobby_env);
    EXPECT_EQ(record()["session_hex"], "");  // an empty session still ends the game's input
    if (c.channel == storage::ReleaseChannel::Public) {
      EXPECT_EQ(env["QUILLBROOK_PLAYTIME_SECS"], "41");
    }
  }
}

TEST_F(LaunchFixture, FailedServerLookupEndsTheLaunchAfterTheTextures) {
  auto cfg = config();
  bool textures_done = false;
  cfg.resolve_server = [](std::string) -> boost::asio::awaitable<Result<std::string>> {
    co_return fail("проверьте IP или доменное имя сервера");
  };
  cfg.fetch_textures = [&textures_done](std::vector<json>, fs::path)
      -> boost::asio::awaitable<client_install::ClientAppearance> {
    // The lookup fails at once, while the textures take 50 ms more. The launch must still wait for
    // them: the coroutine writes to textures_done, a local of this test, which would be gone if
    // the work ran on after the test returned.
    boost::asio::steady_timer later(co_await boost::asio::this_coro::executor, 50ms);
    co_await later.async_wait(boost::asio::use_awaitable);
    textures_done = true;
    co_return client_install::ClientAppearance{};
  };
  auto r = launch(request(json::array()), std::move(cfg));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "проверьте IP или доменное имя сервера");
  EXPECT_TRUE(textures_done);
  // The launch stops before the run's game log is announced, so no game has been started.
  EXPECT_EQ(EventLog::count<core::ev::GameLogReady>(log_.events()), 0u);
}

TEST_F(LaunchFixture, InstalledClientIsCheckedFirst) {
  struct Case {
    std::function<void()> damage;
    std::string error;
  };
  const fs::path client = channel_ / "client";
  // In the first case the marker exists but is a directory, so existence alone must not pass. In
  // the second the game program is missing too, and the marker's message is still the one
  // expected: the marker is checked before the program.
  const Case cases[] = {
      {[&] { fs::remove(client / ".quillbrook-overlay-build"); fs::create_directory(client / ".quillbrook-overlay-build"); },
       "встроенный оверлей не собран; необходимо пересобрать игровой клиент"},
      {[&] { fs::remove_all(client); }, "встроенный оверлей не собран; необходимо пересобрать игровой клиент"},
      {[&] { fs::remove(client / "quillbrook-game.exe"); },
       "Клиент не найдены: " + (client / "quillbrook-game.exe").string()},
      {[&] { fs::remove_all(channel_ / "prepared/26.3"); },
       "Ресурсы Minecraft не найдены: " + (channel_ / "prepared/26.3").string()},
  };
  for (const auto& c : cases) {
    // Clears the damage of the previous case completely; a leftover directory under the marker's
    // name, for instance, could get in the way of the new file.
    fs::remove_all(channel_);
    SetUp();  // a whole channel folder again
    c.damage();
    auto r = launch(json::array());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(running_game_.load(), 0u);
  }
  // The log spans all cases, so one check at the end covers every refused launch.
  EXPECT_EQ(EventLog::count<core::ev::GameStarted>(log_.events()), 0u);
}

TEST_F(LaunchFixture, SessionThatTheGameRefusesToReadEndsTheLaunch) {
  // The game ends at once without reading: writing a large session fails and nothing runs on.
  auto req = request(json::array(), std::string(4 << 20, 'x'));
  script_.reset();
  // Replaced after request() was given its empty list of steps and before launch() starts the
  // game. The session is 4 MiB, far more than a pipe usually holds, so the write cannot finish
  // without a reader.
  script_.emplace("GAME_STANDIN_SCRIPT", "not json");  // the stand-in ends at once
  auto r = launch(std::move(req), config());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не удалось передать игре сессию Quillbrook");
  // A failed handover leaves nothing behind: no id of a running game, and no GameStarted event
  // that an exit would have to follow.
  EXPECT_EQ(running_game_.load(), 0u);
  EXPECT_EQ(EventLog::count<core::ev::GameStarted>(log_.events()), 0u);
}

}  // namespace
}  // namespace qb::test
