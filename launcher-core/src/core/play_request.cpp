#include "core/play_request.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "integration/launch.hpp"
#include "storage/data_root.hpp"
#include "storage/folder_change.hpp"
#include "storage/player_data.hpp"
#include "storage/settings.hpp"
#include "util/error.hpp"

namespace qb::core {

namespace {

void play_failed(const CoreState& state, std::string text) { state.sink(ev::PlayFailed{std::move(text)}); }

// What the desktop says of a game the launcher does not follow yet (steps 5 to 7), asked on the pool.
struct DeskAnswer {
  std::optional<std::uint32_t> window;     // a game window, before or after the game was asked
  bool asked = false;                      // no window at first: the instance lock was asked
  Result<bool> answered = false;           // its answer, when asked
};

// Steps 4 to 7: true when a running game was found (and brought forward or adopted), or the request
// failed on the way.
Async<bool> game_already_running(CoreState& state, const fs::path& game_exe) {
  if (const auto pid = state.running_game.load(); pid != 0) {
    auto raising = on_pool(state, [raise = state.services.activate_game_window, pid] { raise(pid); });
    co_await std::move(raising);
    state.sink(ev::GameAlreadyRunning{});
    co_return true;
  }
  auto asking = on_pool(state, [services = state.services, game_exe] {
    DeskAnswer desk;
    desk.window = services.find_game_window(game_exe);
    if (desk.window) return desk;
    desk.asked = true;
    desk.answered = services.activate_running_game();
    // The game has been asked to come forward; follow it once its window shows.
    if (desk.answered && *desk.answered) desk.window = services.find_game_window(game_exe);
    return desk;
  });
  DeskAnswer desk = co_await std::move(asking);
  if (!desk.asked) {
    spawn_running_game_watch(state, *desk.window, game_exe);
    auto raising = on_pool(state, [raise = state.services.activate_game_window, pid = *desk.window] { raise(pid); });
    co_await std::move(raising);
    co_return true;
  }
  if (!desk.answered) {
    play_failed(state, error_with_context(kSessionCheckFailedLabel, desk.answered.error()));
    co_return true;
  }
  if (!*desk.answered) co_return false;
  if (desk.window) {
    spawn_running_game_watch(state, *desk.window, game_exe);
  } else {
    play_failed(state, std::string(kWaitingForGameWindowText));
  }
  co_return true;
}

// Steps 8 to 10: the data root, the settings and the channel folder of this start, the root marked.
struct PlaySetup {
  fs::path root;
  storage::LauncherSettings settings;
  fs::path folder;
  Result<void> marked;
};

}  // namespace

Async<void> play_request(CoreState& state, std::string server_address) {
  // The executable's path reads the data root and the settings: on the pool.
  auto locating = on_pool(state, [] { return storage::current_game_exe_path(); });
  const fs::path game_exe = co_await std::move(locating);

  const std::uint64_t now = state.services.unix_time_nanos() / 1000000000;
  if (!state.session || state.session->expires <= now) {
    auto signing_out = sign_out_locally(state);
    co_await std::move(signing_out);
    play_failed(state, std::string(kSignInFirstText));
    co_return;
  }
  auto checking = game_already_running(state, game_exe);
  if (co_await std::move(checking)) co_return;

  auto settling = on_pool(state, [] {
    PlaySetup setup;
    setup.root = storage::resolve_data_root();
    setup.settings = storage::load_settings();
    setup.folder = storage::channel_folder(setup.root, setup.settings.release_channel);
    setup.marked = storage::mark_default_player_data(setup.root);
    return setup;
  });
  PlaySetup setup = co_await std::move(settling);
  const storage::ReleaseChannel channel = setup.settings.release_channel;
  std::string server = integration::server_address_for_channel(channel, std::move(server_address));
  if (!setup.marked) {
    play_failed(state, error_with_context(kGameFolderUnavailableLabel, setup.marked.error()));
    co_return;
  }

  auto installing = state.services.run_client_install(setup.folder, channel, false, state.sink);
  if (auto installed = co_await std::move(installing); !installed) {
    play_failed(state, std::move(installed.error()));
    co_return;
  }
  if (channel == storage::ReleaseChannel::Public) {
    auto removing = on_pool(state, [root = setup.root] { storage::remove_previous_runtime(root); });
    co_await std::move(removing);
  }

  auto requesting = state.services.request_game_session(state.session->name, state.session->token);
  auto outcome = co_await std::move(requesting);
  if (std::holds_alternative<account::GameSessionUnauthorized>(outcome)) {
    auto signing_out = sign_out_locally(state);
    co_await std::move(signing_out);
    play_failed(state, std::string(kSessionExpiredText));
    co_return;
  }
  if (auto* text = std::get_if<std::string>(&outcome)) {
    play_failed(state, std::move(*text));
    co_return;
  }
  auto& granted = std::get<account::GameSession>(outcome);

  integration::LaunchRequest request{
      std::move(granted.discovery),
      std::move(granted.name),
      std::move(granted.body),
      std::move(granted.properties),
      integration::BridgeSession{state.session->name, state.session->token},
      std::move(server),
      std::move(setup.settings),
      state.sink,
      state.running_game,
  };
  auto launching = state.services.launch_game(std::move(request), state.executors);
  if (auto launched = co_await std::move(launching); !launched) {
    play_failed(state, error_with_context(kLaunchFailedLabel, launched.error()));
  }
}

}  // namespace qb::core
