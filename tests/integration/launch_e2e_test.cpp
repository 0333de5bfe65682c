// The launch end to end: the stand-in game started from a prepared test-channel folder, with the
// bridge, the start-stage monitor and the exit watcher following it.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launch_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/hex.hpp"

namespace qb::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

template <class E>
std::vector<const E*> all_of(const std::vector<core::CoreEvent>& events) {
  std::vector<const E*> out;
  for (const auto& e : events) {
    if (const auto* x = std::get_if<E>(&e)) out.push_back(x);
  }
  return out;
}

TEST_F(LaunchFixture, GameGetsItsArgumentsEnvironmentAndSession) {
  EnvGuard session_file("TESSARK_SESSION_FILE", "/tmp/inherited-session");
  EnvGuard cape("TESSARK_OFFLINE_CAPE", "/tmp/inherited-cape.png");
  EnvGuard web("QUILLBROOK_WEB_DNS_IP", nullptr);
  const std::string body = "{\"name\":\"Calm_Owl\",\"uuid\":\"Ж\"}\n\x01 tail";
  auto req = request(json::array({json{{"exit", 0}}}), body);
  auto cfg = config();
  cfg.resolve_web_host = []() -> boost::asio::awaitable<std::optional<boost::asio::ip::address>> {
    co_return boost::asio::ip::make_address("10.1.2.3");
  };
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
  EXPECT_EQ(given["args"], json::array({"--resources", prepared.string(), "--game-dir", game_folder.string(), "--home",
                                        (run / "tessark-home").string(), "--width", "888", "--height", "486",
                                        "--quickPlayMultiplayer", "127.0.0.1:25586", "--session-stdin"}));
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
    ASSERT_TRUE(env.contains(name)) << name;
    EXPECT_EQ(env[name], value) << name;
  }
  EXPECT_FALSE(env.contains("TESSARK_SESSION_FILE"));
  EXPECT_FALSE(env.contains("TESSARK_OFFLINE_CAPE"));
  EXPECT_TRUE(env["QUILLBROOK_BRIDGE_ADDR"].get<std::string>().starts_with("127.0.0.1:"));
  const std::string token = env["QUILLBROOK_BRIDGE_TOKEN"];
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(env["HOME"], user_.home().string());  // inherited, untouched

  // The launch's own events, in order, before anything of the tasks.
  const auto events = log_.events();
  ASSERT_GE(events.size(), 6u);
  const auto* s20 = std::get_if<core::ev::StartStageReached>(&events[0]);
  const auto* s22 = std::get_if<core::ev::StartStageReached>(&events[1]);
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
  EXPECT_EQ(std::get<core::ev::OverlayStatus>(events[5]).text,
            "Игра запущена · PID " + std::to_string(given["pid"].get<int>()) +
                "; ожидаю связь со встроенным оверлеем");

  // The first start's options.
  EXPECT_EQ(read_text(game_folder / "options.txt"),
            "skipMultiplayerWarning:true\nlang:ru_ru\nguiScale:3\nsoundCategory_master:0.5\n");
  EXPECT_EQ(running_game_.load(), 0u);
}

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
    if (auto at = message.find("{run}"); at != std::string::npos) message.replace(at, 5, run.string());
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
    EXPECT_EQ(running_game_.load(), 0u);
  }
  EXPECT_EQ(runs.size(), std::size(cases));  // a new run folder for every launch
  const std::string playtime = read_text(channel_ / "profile/playtime.txt");
  EXPECT_TRUE(playtime.ends_with("\n"));
}

TEST_F(LaunchFixture, BridgeGreetingsOverlayLinesAndSessionAnswers) {
  auto cfg = config();
  std::vector<std::string> asked;
  cfg.fetch_game_session = [&asked](integration::BridgeSession held)
      -> boost::asio::awaitable<std::optional<std::string>> {
    asked.push_back(held.name + "/" + held.token);
    co_return std::string(R"({"access_token":"fresh","name":"Calm_Owl","uuid":"u-1","extra":true})");
  };
  auto req = request(json::array({
      json{{"bridge", "HELLO"}},
      json{{"send", "NOTICE\tdwa%20slova"}},
      json{{"send", "STATE\t%D0%B3%D0%BE%D1%82%D0%BE%D0%B2\tlobby"}},
      json{{"send", "unknown\tline"}},
      json{{"close_bridge", true}},
      json{{"bridge", "SESSION"}},
      json{{"close_bridge", true}},
      json{{"bridge", "HELLO"}, {"token", std::string(64, 'a')}},
      json{{"close_bridge", true}},
      json{{"exit", 0}},
  }));
  launch_to_exit(std::move(req), std::move(cfg));
  const auto seen = game_events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "reply WELCOME\t1");
  EXPECT_EQ(seen[1], R"(reply {"access_token":"fresh","name":"Calm_Owl","uuid":"u-1"})");
  EXPECT_EQ(seen[2], "reply <closed>");
  EXPECT_EQ(asked, std::vector<std::string>{"Calm_Owl/held-session-token"});

  ASSERT_TRUE(log_.wait_until([](const auto& events) {
    std::size_t broken = 0;
    for (const auto* s : all_of<core::ev::OverlayStatus>(events)) broken += s->text.starts_with("Связь") ? 1 : 0;
    return broken >= 1;
  }));
  EXPECT_EQ(log_.texts<core::ev::OverlayMessage>(),
            (std::vector<std::string>{"Сообщение: dwa slova — ", "Состояние: готов — lobby"}));
  const auto statuses = log_.texts<core::ev::OverlayStatus>();
  EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                          [](const std::string& s) { return s.starts_with("Игровой оверлей подключён (127.0.0.1:"); }),
            1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(),
                       "Связь со встроенным оверлеем прервана: неверный токен или версия протокола"),
            1);
}

TEST_F(LaunchFixture, StagesRiseToTheFirstFrameAndTheWindowIsAskedForward) {
  EnvGuard no_display("DISPLAY", nullptr);
  const fs::path go = dir_ / "go";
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

TEST_F(LaunchFixture, StartUnconfirmedWithoutAFirstFrame) {
  const fs::path go = dir_ / "go";
  auto cfg = config();
  cfg.monitor.first_frame_limit = 300ms;
  launch(request(json::array({json{{"log", "loading screen shown"}}, json{{"log_part", "first frame after"}},
                              json{{"wait_file", go.string()}}, json{{"exit", 0}}})),
         std::move(cfg));
  ASSERT_TRUE(log_.wait_for<core::ev::StartUnconfirmed>());
  write_text(go, "");
  ASSERT_TRUE(log_.wait_for<core::ev::GameExited>());
  EXPECT_EQ(EventLog::count<core::ev::GameReady>(log_.events()), 0u);
  const auto events = log_.events();
  const auto stages = all_of<core::ev::StartStageReached>(events);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back()->percent, 45);
}

TEST_F(LaunchFixture, InstalledClientIsCheckedFirst) {
  struct Case {
    std::function<void()> damage;
    std::string error;
  };
  const fs::path client = channel_ / "client";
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
    fs::remove_all(channel_);
    SetUp();  // a whole channel folder again
    c.damage();
    auto r = launch(json::array());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(running_game_.load(), 0u);
  }
  EXPECT_EQ(EventLog::count<core::ev::GameStarted>(log_.events()), 0u);
}

TEST_F(LaunchFixture, SessionThatTheGameRefusesToReadEndsTheLaunch) {
  // The game ends at once without reading: writing a large session fails and nothing runs on.
  auto req = request(json::array(), std::string(4 << 20, 'x'));
  script_.reset();
  script_.emplace("GAME_STANDIN_SCRIPT", "not json");  // the stand-in ends at once
  auto r = launch(std::move(req), config());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Не удалось передать игре сессию Quillbrook");
  EXPECT_EQ(running_game_.load(), 0u);
  EXPECT_EQ(EventLog::count<core::ev::GameStarted>(log_.events()), 0u);
}

}  // namespace
}  // namespace qb::test
