// PlayGame through the core loop: the session and game checks against a controlled desktop, then the
// whole road with real peers on loopback: the release server for the install, the accounts stand-in
// for the game session and the sign-out, and the stand-in game started by the launch.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/stored_session.hpp"
#include "core/core_loop.hpp"
#include "core/play_request.hpp"
#include "launcher_install/self_update.hpp"
#include "storage/data_root.hpp"
#include "support/accounts_stand_in.hpp"
#include "support/browser.hpp"
#include "support/release_server.hpp"
#include "util/clock.hpp"
#include "util/hex.hpp"
#include "core_harness.hpp"

using namespace qb;
using namespace qb::core;
using namespace qb::test;
using StoredSession = qb::account::StoredSession;

// Each row gets its own core. The start-up facts are set and their lines awaited, then the window,
// lock and clock switch to the row's values just before the one PlayGame.
TEST(PlayRequest, SessionAndRunningGameChecksComeBeforeAnyWork) {
  constexpr std::uint64_t kNow = 1900000000;
  struct Case {
    const char* name;
    bool signed_in;
    std::uint64_t clock;  // the wall clock when Play is pressed
    // Process ids of the game's window, 0 for none. This one is what the search finds at start-up,
    // the next what it finds once Play is pressed.
    std::uint32_t window_at_start;
    std::uint32_t window;
    GameDesk::Lock lock;
    // When true, the window search gives the row's pid only after the running game has been asked,
    // so the first search of Play comes up empty.
    bool window_after_activation;
    std::vector<std::string> events;  // after the start-up's own
    // How often the launcher itself must raise a window. It stays 0 where the running game answers
    // on its lock, even though GameAlreadyRunning is still reported.
    int raised;
  };
  const Case cases[] = {
      {"signed out", false, kNow, 0, 0, GameDesk::Lock::NoGame, false,
       {"SessionChanged -", "PlayFailed: Войдите в аккаунт Quillbrook"}, 0},
      {"the session expired meanwhile", true, kNow + 100, 0, 0, GameDesk::Lock::NoGame, false,
       {"SessionChanged -", "PlayFailed: Войдите в аккаунт Quillbrook"}, 0},
      {"a followed game is only brought forward", true, kNow, 77, 77, GameDesk::Lock::NoGame, false,
       {"GameAlreadyRunning"}, 1},
      {"a game window is adopted and brought forward", true, kNow, 0, 78, GameDesk::Lock::NoGame, false,
       {"GameAlreadyRunning"}, 1},
      {"a game answers on its lock and its window shows", true, kNow, 0, 79, GameDesk::Lock::Answers, true,
       {"GameAlreadyRunning"}, 0},
      {"a game answers on its lock without a window yet", true, kNow, 0, 0, GameDesk::Lock::Answers, false,
       {"PlayFailed: Игра уже запущена, ожидаю её окно"}, 0},
      {"the game's lock fails", true, kNow, 0, 0, GameDesk::Lock::Fails, false,
       {"PlayFailed: Не удалось проверить игровую сессию: Время ожидания игры истекло"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreHarness core;
    auto desk = std::make_shared<GameDesk>();
    desk->window_pid = c.window_at_start;
    CoreServices services = system_core_services();
    use_desk(services, desk);
    // Set after use_desk, so this search is the one the core gets. It holds the desk and a copy of
    // the pid, because it is moved into the core with the services.
    if (c.window_after_activation) {
      services.find_game_window = [desk, pid = c.window](const fs::path&) -> std::optional<std::uint32_t> {
        if (desk->asked.load() > 0) return pid;
        return std::nullopt;
      };
    }
    services.clean_launcher_leftovers = [](const fs::path&) {};
    // Shared between the test, which moves the time on, and the core, which reads it while
    // running, so it is atomic and owned by both.
    auto clock = std::make_shared<std::atomic<std::uint64_t>>(kNow);
    // The rows count in seconds and the service in nanoseconds: 1900000000 becomes 1.9e18, which
    // still fits in 64 unsigned bits.
    services.unix_time_nanos = [clock] { return clock->load() * 1000000000ULL; };
    const bool signed_in = c.signed_in;
    // The session ends at kNow + 50. It is good at start-up, when the clock says kNow, and 50
    // seconds past its end in the row that moves the clock to kNow + 100.
    services.load_saved_session = [signed_in] {
      return signed_in ? std::optional<StoredSession>(owl(kNow + 50)) : std::nullopt;
    };
    std::atomic<int> installs{0};
    // Counts the call and then fails, so a Play that wrongly gets this far shows up both in the
    // count and as an unexpected line.
    services.run_client_install = [&installs](fs::path, storage::ReleaseChannel, bool, EventSink) -> Async<Result<void>> {
      ++installs;
      co_return fail("no install expected");
    };
    core.start(std::move(services));
    std::vector<std::string> expected;  // the start-up looks for a game before it loads the session
    if (c.window_at_start != 0) expected.push_back("GameAlreadyRunning");
    if (c.signed_in) expected.push_back("SessionChanged Calm_Owl");
    // The start-up has to be over before the desk and clock change, or it would see the values
    // meant for Play. The signed-out row has no line to wait for, but its window and clock do not
    // change either.
    core.window().wait_for_count(expected.size());
    if (!c.window_after_activation) desk->window_pid = c.window;
    desk->lock = c.lock;
    clock->store(c.clock);

    core.send(cmd::PlayGame{"play.example:25565"});
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(core.window().wait_for_count(expected.size()), expected);
    core.close();
    // Compared again after the close: the wait above returns once enough lines have come, so a
    // surplus line sent later would only show here.
    EXPECT_EQ(core.window().lines(), expected);
    EXPECT_EQ(installs.load(), 0);
    EXPECT_EQ(desk->raised.load(), c.raised);
  }
}

namespace {

// A test channel release whose game is the stand-in, served by the release server; the accounts
// stand-in answers the game session; the settings select the test channel.
class PlayEndToEnd : public ::testing::Test {
 protected:
  // Prepares all that the core and the game will read, before any test starts the core. The order
  // matters: the files are written, the signed tree is built from them, and only then does the
  // server open that tree.
  void SetUp() override {
    auto files = client_release_contents();
    files["client/quillbrook-game.exe"] = read_text(tool_path("game-standin"));
    for (const auto& [path, bytes] : files) write_text(release_ / "files" / path, bytes);
    build_release_tree(key_, release_ / "files", release_ / "tree", "test", 1);
    server_.emplace(release_ / "tree");
    write_text(core_.root() / "runtime/client/profile/launcher-settings.txt", "release_channel=test\n");
    game_script_.emplace("GAME_STANDIN_SCRIPT", nlohmann::json{{"record", (release_ / "game.json").string()}}.dump().c_str());
  }

  // Needs server_, so it can be called only after SetUp. Tests call it again to save or load a
  // session, which keeps them on the same accounts settings as the core.
  CoreConfig config() const {
    CoreConfig c;
    c.sign_in.accounts.base_url = accounts_.base_url();
    c.sign_in.accounts.trust_anchors_pem = {ca_.certificate_pem()};
    c.sign_in.accounts.connect_timeout = 2s;
    c.sign_in.accounts.request_timeout = 5s;
    c.sign_in.poll_wait = 20ms;
    c.client_install.base_url = server_->base_url();
    c.client_install.signing_key = key_.public_key;
    c.client_install.download.connect_timeout = 2s;
    c.client_install.download.read_timeout = 5s;
    c.client_install.long_manifest_timeout = 5s;
    c.client_install.short_manifest_timeout = 2s;
    c.self_update.source.base_url = server_->base_url();
    c.self_update.source.signing_key = key_.public_key;
    // Copied after the download timeouts above are set; moved higher up, it would carry the
    // defaults instead.
    c.self_update.download = c.client_install.download;
    c.self_update.manifest_timeout = 5s;
    // Keeps the self-update away from the test program: the launcher it takes as running is a path
    // in the temporary folder, and a test that needs the file there writes it.
    c.self_update.running_executable = release_ / "running/QuillbrookLauncher.exe";
    return c;
  }

  // The loop with the system's services for these peers, signed in as the saved session.
  void start_signed_in() {
    // Saved before the start because the core loads the session while starting. These services use
    // the real clock, so the end is an hour from now.
    ASSERT_TRUE(account::save_session(owl(qb::unix_time_now() + 3600), config().sign_in.accounts));
    core_.start(system_core_services(config()));
    core_.window().wait_for("SessionChanged Calm_Owl");
    // The wait above does not move seen_, so the start-up's single line is counted by hand. A
    // further start-up line would have to be added here.
    seen_ = 1;
  }

  // Waits for the line after what was seen so far and gives what came since, up to that line.
  std::vector<std::string> until(const std::string& line, bool prefix = false) {
    // Searching from seen_ keeps an equal line from an earlier step from satisfying this wait,
    // which matters for texts that repeat, such as "SessionChanged -".
    const auto lines = core_.window().wait_for_from(seen_, line, prefix);
    std::vector<std::string> since;
    for (std::size_t i = seen_; i < lines.size(); ++i) {
      since.push_back(lines[i]);
      // Stops at the first match, leaving later lines for the next call. With seen_ at 1 and lines
      // A, B, C, D, waiting for C gives B and C, moves seen_ to 3 and leaves D unread.
      if (prefix ? lines[i].starts_with(line) : lines[i] == line) break;
    }
    seen_ += since.size();
    return since;
  }

  standin::TestCa ca_;
  AccountsStandIn accounts_{ca_};
  TempDir release_;
  ReleaseKey key_ = make_release_key(release_ / "keys");
  // Empty until SetUp has built the tree it serves.
  std::optional<ReleaseServer> server_;
  std::optional<EnvGuard> game_script_;
  CoreHarness core_;  // last: the core ends before its peers
  // How many window lines until() has handed out. Waiting on the window directly does not move it,
  // so the two ways of waiting should be mixed with care.
  std::size_t seen_ = 0;
};

}  // namespace

// Play is pressed six times against five scripted replies, used in order. The last press finds no
// session and must not reach the service, which the request count at the end confirms.
TEST_F(PlayEndToEnd, FromTheGameSessionToTheStartedGame) {
  // The uneven spacing, the line break and the extra field are deliberate: a body that was parsed
  // and written out again would no longer match the recorded bytes.
  const std::string granted = "{ \"name\": \"Calm_Owl\",\n  \"uuid\": \"0f0e\", \"access_token\": \"tok\", \"extra\": [1, 2] }";
  // In order: a name that differs only in case, a server error, a body one byte over the cap, a
  // good session, and a refusal of the token.
  accounts_.script("launcher/game",
                   {standin::ScriptedReply::json(200, R"({"name":"calm_owl","properties":[]})"),
                    standin::ScriptedReply::json(503, "{}"),
                    standin::ScriptedReply::json(200, std::string(account::kGameSessionBodyCap + 1, ' ')),
                    standin::ScriptedReply::json(200, granted),
                    standin::ScriptedReply::json(401, "{}")});
  start_signed_in();

  core_.send(cmd::PlayGame{"play.example:25565"});
  until("PlayFailed: Служба вернула другой профиль Quillbrook");
  EXPECT_TRUE(fs::exists(core_.root() / "runtime/client/test-channel/client/quillbrook-game.exe"))
      << "the install ran before the session was asked for";

  core_.send(cmd::PlayGame{"play.example:25565"});
  until("PlayFailed: Служба аккаунтов Quillbrook вернула HTTP 503 Service Unavailable");
  core_.send(cmd::PlayGame{"play.example:25565"});
  until("PlayFailed: Не удалось получить сессию Quillbrook");

  core_.send(cmd::PlayGame{"play.example:25565"});
  const auto started = until("GameStarted");
  EXPECT_FALSE(std::any_of(started.begin(), started.end(), [](const std::string& l) { return l.starts_with("PlayFailed"); }))
      << ::testing::PrintToString(started);
  // The stand-in ends by itself once it has read its session.
  until("GameExited", true);
  const auto record = nlohmann::json::parse(read_text(release_ / "game.json"));
  EXPECT_EQ(record.at("session_hex").get<std::string>(), qb::hex_encode(granted)) << "the reply body, byte for byte";
  const auto env = record.at("env");
  EXPECT_EQ(env.at("QUILLBROOK_SERVER_ADDR").get<std::string>(), "127.0.0.1:25586") << "the test channel's server";
  EXPECT_EQ(env.at("QUILLBROOK_PLAYER_NAME").get<std::string>(), "Calm_Owl");

  core_.send(cmd::PlayGame{"play.example:25565"});
  const auto expired = until("PlayFailed: Сессия истекла. Войдите снова.");
  // Guards the index below: with a single line, size() - 2 would wrap round to a huge number.
  ASSERT_GE(expired.size(), 2u);
  // The sign-out is told before the failure, so the window already shows the signed-out state when
  // the message comes.
  EXPECT_EQ(expired[expired.size() - 2], "SessionChanged -");
  EXPECT_FALSE(fs::exists(*account::session_file_path())) << "the session file is deleted";

  core_.send(cmd::PlayGame{"play.example:25565"});
  EXPECT_EQ(until("PlayFailed: Войдите в аккаунт Quillbrook"),
            (std::vector<std::string>{"SessionChanged -", "PlayFailed: Войдите в аккаунт Quillbrook"}));

  const auto asked = accounts_.requests_to("launcher/game");
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + std::string(43, 'a'));
}

TEST_F(PlayEndToEnd, WhileTheStartedGameRunsPlayOnlyBringsItForwardAndMaintenanceIsRefused) {
  // The stand-in game answers on its instance lock and runs until the test's go-ahead.
  const fs::path go = release_ / "go";
  game_script_.reset();
  game_script_.emplace("GAME_STANDIN_SCRIPT",
                       nlohmann::json{{"steps", nlohmann::json::array({nlohmann::json{{"lock", true}},
                                                                       nlohmann::json{{"wait_file", go.string()}}})}}
                           .dump()
                           .c_str());
  // One reply is enough, since only the first Play may ask for a game session.
  accounts_.script("launcher/game", {standin::ScriptedReply::json(200, R"({"name":"Calm_Owl"})")});
  start_signed_in();
  core_.send(cmd::PlayGame{"play.example:25565"});
  until("GameStarted");
  // The first Play's install has already fetched the manifest, so the later check compares with
  // this count and not with zero.
  const auto manifests = server_->requests_for("manifest-windows-x64.json").size();

  // Matches by the start of the line, so "PlayFailed" covers a failure with any reason after it.
  const auto none_of = [](const std::vector<std::string>& lines, std::initializer_list<const char*> kinds) {
    return std::none_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return std::any_of(kinds.begin(), kinds.end(), [&](const char* kind) { return line.starts_with(kind); });
    });
  };
  core_.send(cmd::PlayGame{"play.example:25565"});
  const auto again = until("GameAlreadyRunning");
  EXPECT_TRUE(none_of(again, {"PlayFailed", "MaintenanceProgress", "GameStarted"})) << ::testing::PrintToString(again);
  core_.send(cmd::VerifyClient{});
  until("TaskFinished error: Закройте Minecraft перед обслуживанием файлов.");
  core_.send(cmd::MoveDataFolder{core_.user().home() / "Elsewhere"});
  until("DataFolderMoved error: Закройте Minecraft перед переносом папки.");
  EXPECT_EQ(server_->requests_for("manifest-windows-x64.json").size(), manifests) << "no install while it runs";
  EXPECT_EQ(accounts_.requests_to("launcher/game").size(), 1u) << "no second game session";

  write_text(go, "1");
  until("GameExited", true);
  // The command refused a moment ago now succeeds, which shows that the running game was the
  // reason for the refusal.
  core_.send(cmd::VerifyClient{});
  until("TaskFinished ok: Проверка завершена. Клиент готов к запуску.");
}

// The data root holds no client yet, so the check has to fetch the release. The file is looked for
// under test-channel, the channel that SetUp wrote into the settings.
TEST_F(PlayEndToEnd, VerifyClientChecksTheWholeReleaseOfTheSelectedChannel) {
  start_signed_in();
  core_.send(cmd::VerifyClient{});
  const auto lines = until("TaskFinished ok: Проверка завершена. Клиент готов к запуску.");
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("TaskFinished error"); }));
  EXPECT_EQ(read_text(core_.root() / "runtime/client/test-channel/client/vcruntime140.dll"), "vcruntime 140");
  EXPECT_FALSE(server_->requests_for("manifest-windows-x64.json").empty());
}

TEST_F(PlayEndToEnd, SigningOutDeletesTheSessionFirstAndStillSendsTheSignOutWhenTheWindowCloses) {
  accounts_.script("launcher/logout", {standin::ScriptedReply::json(200, "{}")});
  start_signed_in();
  core_.send(cmd::ForgetSession{});
  core_.window().wait_for("SessionChanged -");
  // Looked at as soon as the line has come and before the close, so the deletion cannot have
  // waited for the service's reply.
  EXPECT_FALSE(fs::exists(*account::session_file_path()));
  core_.close();  // at once: the sign-out request is on its way
  const auto logouts = accounts_.requests_to("launcher/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + std::string(43, 'a'));
}

TEST_F(PlayEndToEnd, AStalledSignOutHoldsUpTheEndOfTheCoreOnlyBriefly) {
  auto stalled = standin::ScriptedReply::json(200, "{}");
  // Longer than the 20 s allowed below, so a core that sat out the reply would go over the limit.
  stalled.delay_before_headers = 30s;
  accounts_.script("launcher/logout", {stalled});
  start_signed_in();
  core_.send(cmd::ForgetSession{});
  core_.window().wait_for("SessionChanged -");
  // The close must meet a request already under way. Without this wait it could come before the
  // request was sent, and the stall would not be tested.
  ASSERT_TRUE(accounts_.server().wait_until([&] { return !accounts_.requests_to("launcher/logout").empty(); }, 20s));
  const auto closing = std::chrono::steady_clock::now();
  core_.close();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 20s) << "the core waits a bounded time, not for the reply";
}

namespace {

// Whether the local sign-in page at `port` still accepts connections.
bool page_listens(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  // The error_code form turns a refused connection into a plain false instead of an exception. The
  // probe's own socket closes on return.
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

// Waits until the page at `port` is closed (a dropped flow closes it at its next wait).
bool page_closes(std::uint16_t port) {
  // A page closes some time after the command that drops it, so this asks every 20 ms and gives up
  // with false after about 10 s.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (page_listens(port)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

TEST_F(PlayEndToEnd, SignInThroughTheLoopAgainstTheAccountsService) {
  // The "browser" notes every local page it is opened at and stays open, as a real one does; the
  // service confirms on the test's word.
  LingeringBrowser browser(release_ / "browser");
  EnvGuard browser_variable("BROWSER", browser.browser_variable().c_str());
  const std::string ticket(43, 'T');
  accounts_.on("launcher/start", [ticket](const standin::RecordedRequest&) {
    return standin::ScriptedReply::json(200, R"({"ticket":")" + ticket + R"("})");
  });
  auto confirmed = std::make_shared<std::atomic<bool>>(false);
  accounts_.on("launcher/poll", [confirmed](const standin::RecordedRequest&) {
    // Each poll is told to wait until the test sets the flag, so the flow stays open for as long
    // as the steps below need it.
    if (!confirmed->load()) return standin::ScriptedReply::json(202, R"({"status":"pending"})");
    return standin::ScriptedReply::json(200, R"({"name":"Calm_Owl","token":")" + std::string(43, 'b') +
                                                 R"(","expires_in":3600})");
  });
  // Gives the port of the nth page opened, counted from 1, after waiting for that page to be
  // noted.
  const auto page = [&](std::size_t n) -> std::uint16_t {
    const auto lines = browser.addresses(n);
    if (lines.size() < n) {
      // ASSERT macros cannot be used in a lambda that returns a value, so the failure is recorded
      // and port 0 returned.
      ADD_FAILURE() << "page " << n << " never opened";
      return 0;
    }
    // The port follows the last colon, and stoi stops at the first character that is not a digit:
    // ":40123/x" gives 40123.
    return static_cast<std::uint16_t>(std::stoi(lines[n - 1].substr(lines[n - 1].rfind(':') + 1)));
  };
  core_.start(system_core_services(config()));

  core_.send(cmd::StartBrowserSignIn{false});
  const auto first = page(1);
  EXPECT_TRUE(page_listens(first));
  core_.send(cmd::StartBrowserSignIn{false});  // a restart drops the first flow and its page
  const auto second = page(2);
  EXPECT_TRUE(page_closes(first));
  EXPECT_TRUE(page_listens(second));
  core_.send(cmd::CancelBrowserSignIn{});
  EXPECT_TRUE(page_closes(second));
  // The browsers still run and hold nothing of the launcher's: no page, no connection.
  EXPECT_EQ(browser.sockets_held(), std::vector<std::string>{});
  // The core started without a session, so these are its first lines. The restart adds a second
  // SignInStarted but no SessionChanged; only the cancel brings that.
  EXPECT_EQ(until("SessionChanged -"), (std::vector<std::string>{"SignInStarted", "SignInStarted", "SessionChanged -"}));

  core_.send(cmd::StartBrowserSignIn{false});
  // The port is not needed here. The call waits until the third page has opened, so the
  // confirmation comes while this flow is running.
  page(3);
  confirmed->store(true);
  EXPECT_EQ(until("SessionChanged Calm_Owl"), (std::vector<std::string>{"SignInStarted", "SessionChanged Calm_Owl"}));
  core_.close();
  const auto saved = account::load_saved_session(config().sign_in.accounts);
  ASSERT_TRUE(saved) << "the session was stored";
  // Not the 'a' token of the saved session other tests start with, so it can only have come from
  // the poll's reply.
  EXPECT_EQ(saved->token, std::string(43, 'b'));
  // One for each StartBrowserSignIn, including the two that were dropped.
  EXPECT_EQ(accounts_.requests_to("launcher/start").size(), 3u);
}

TEST_F(PlayEndToEnd, ASessionFileThatCannotBeDeletedIsReportedBeforeTheSignOut) {
  start_signed_in();
  const fs::path file = *account::session_file_path();
  fs::remove(file);
  // Removing a folder that still has something in it fails, which gives the core a real deletion
  // error on any account the test runs under.
  write_text(file / "blocker", "x");  // a non-empty folder in its place
  core_.send(cmd::ForgetSession{});
  const auto lines = until("SessionChanged -");
  // Exactly the failure and then the sign-out: the player is signed out even though the saved
  // session could not be removed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("SignInFailed: Не удалось удалить сохранённую сессию: ")) << lines[0];
}

TEST_F(PlayEndToEnd, InstallIntoAFolderMakesItTheRegisteredDataRoot) {
  // The public channel's client and the launcher itself, beside the test channel's release.
  auto files = client_release_contents();
  for (const auto& [path, bytes] : files) write_text(release_ / "public-files" / path, bytes);
  build_release_tree(key_, release_ / "public-files", release_ / "tree", "public", 1);
  const std::string launcher = read_text(tool_path("launcher-standin")) + std::string(4096, 'q');
  write_text(release_ / "launcher.exe", launcher);
  // One version above the launcher's own, so the release counts as newer.
  build_launcher_release(key_, release_ / "launcher.exe", release_ / "tree", "public",
                         launcher_install::kLauncherVersion + 1);
  // This is the path config() names as the running executable. Its text differs from the release,
  // so copying it into the folder would fail the check.
  write_text(release_ / "running/QuillbrookLauncher.exe", "the running launcher");

  start_signed_in();
  const fs::path target = core_.user().home() / "Games/Quillbrook";
  core_.send(cmd::InstallIntoFolder{target});
  const auto lines = until("TaskFinished ok: Установка завершена. (after install)");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "MaintenanceProgress: Проверяю Windows и место на диске…");
  EXPECT_EQ(read_text(target / "QuillbrookLauncher.exe"), launcher);
  EXPECT_EQ(read_text(target / "runtime/client/.quillbrook-player-data"), "1");
  EXPECT_EQ(storage::read_data_location(), target) << "adopted as the data root";
  EXPECT_TRUE(fs::exists(core_.user().home() / ".local/share/quillbrook/registration.json"));
}
