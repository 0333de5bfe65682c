#include "launch_fixture.hpp"

#include <signal.h>

#include "platform/process.hpp"
#include "storage/data_root.hpp"
#include "support/release_fixtures.hpp"
#include "support/release_server.hpp"

namespace qb::test {

// The sink captures `this`, so the log must outlive whatever still reports into it; in the fixture
// log_ is declared before runtime_ and is therefore destroyed after it.
core::EventSink EventLog::sink() {
  return core::EventSink::from_function([this](core::CoreEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  });
}

bool EventLog::wait_until(const std::function<bool(const std::vector<core::CoreEvent>&)>& ready,
                          std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, so it must look at the vector it is given: calling
  // events() from it would lock the same mutex twice. It is tested before the first sleep, so an
  // event already logged counts.
  return changed_.wait_for(lock, limit, [&] { return ready(events_); });
}

std::vector<core::CoreEvent> EventLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// The guard must exist before the threads start: with no work pending, run() would return at once
// and the worker would end.
Runtime::Runtime()
    : guard_(boost::asio::make_work_guard(io_)), first_([this] { io_.run(); }), second_([this] { io_.run(); }) {}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  first_.join();
  second_.join();
}


void LaunchFixture::SetUp() {
  // A data root whose path has a blank and Cyrillic letters: every path must reach the game whole.
  root_ = dir_ / "Игры Quillbrook/данные";
  channel_ = storage::channel_folder(root_, storage::ReleaseChannel::Test);
  const fs::path game = channel_ / "client/quillbrook-game.exe";
  write_text(game, read_text(tool_path("game-standin")));
  ASSERT_TRUE(platform::make_owner_executable(game));
  write_text(channel_ / "client/.quillbrook-overlay-build", "overlay build 1\n");
  ChannelTree(root_).write_prepared(storage::ReleaseChannel::Test, {{"tessark-resources.json", "{}"}});
  record_path_ = dir_ / "game-record.json";
  game_events_path_ = dir_ / "game-events.log";
}

void LaunchFixture::TearDown() {
  // A game a failed test left behind is ended here; a passing test has waited for every exit.
  for (const auto pid : started_) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

integration::LaunchRequest LaunchFixture::request(const nlohmann::json& steps, std::string body) {
  nlohmann::json script = {{"record", record_path_.string()}, {"events", game_events_path_.string()}, {"steps", steps}};
  script_.reset();
  script_.emplace("GAME_STANDIN_SCRIPT", script.dump().c_str());
  integration::LaunchRequest req;
  req.discovery = "https://quillbrook.net/discovery";
  req.player_name = "Calm_Owl";
  req.session_body = std::move(body);
  req.stored_session = {"Calm_Owl", "held-session-token"};
  req.server_address = "127.0.0.1:25586";
  req.settings.release_channel = storage::ReleaseChannel::Test;
  req.settings.memory_mib = 1024;
  req.events = log_.sink();
  req.running_game = running_game_;
  return req;
}

integration::LaunchConfig LaunchFixture::config() {
  integration::LaunchConfig cfg;
  cfg.runtime = runtime_.executor();
  cfg.data_root = root_;
  cfg.resolve_web_host = []() -> boost::asio::awaitable<std::optional<boost::asio::ip::address>> {
    co_return std::nullopt;
  };
  return cfg;
}

Result<void> LaunchFixture::launch(integration::LaunchRequest req, integration::LaunchConfig cfg) {
  auto result = runtime_.run(integration::launch_game(std::move(req), std::move(cfg)));
  if (result && running_game_.load() != 0) started_.push_back(running_game_.load());
  return result;
}

fs::path LaunchFixture::launch_to_exit(const nlohmann::json& steps) { return launch_to_exit(request(steps), config()); }

fs::path LaunchFixture::launch_to_exit(integration::LaunchRequest req, integration::LaunchConfig cfg) {
  // The log keeps the events of earlier launches, so the wait is for one exit more than before:
  // with 1 already logged it ends at 2.
  const std::size_t exits_before = EventLog::count<core::ev::GameExited>(log_.events());
  auto launched = launch(std::move(req), std::move(cfg));
  EXPECT_TRUE(launched) << (launched ? "" : launched.error());
  EXPECT_TRUE(log_.wait_until(
      [&](const auto& events) { return EventLog::count<core::ev::GameExited>(events) > exits_before; }));
  return run_folder_of_last_launch();
}

fs::path LaunchFixture::run_folder_of_last_launch() const {
  fs::path last;
  for (const auto& e : log_.events()) {
    if (const auto* ready = std::get_if<core::ev::GameLogReady>(&e)) last = ready->path.parent_path();
  }
  return last;
}

nlohmann::json LaunchFixture::record() const { return nlohmann::json::parse(read_text(record_path_)); }

std::vector<std::string> LaunchFixture::game_events() const {
  std::vector<std::string> out;
  std::string text = read_text(game_events_path_);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    // For "a\nb" the first pass cuts 1 character; on the second lf is npos and substr clamps the
    // huge count to the end, giving "b". A closing line feed adds no empty entry.
    out.push_back(text.substr(start, lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

}  // namespace qb::test
