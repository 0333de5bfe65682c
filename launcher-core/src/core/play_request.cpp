#include "core/play_request.hpp"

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

// Steps 4 to 7: true when a running game was found (and brought forward or adopted), or the request
// failed on the way.
bool game_already_running(CoreState& state, const fs::path& game_exe) {
  if (const auto pid = state.running_game.load(); pid != 0) {
    state.services.activate_game_window(pid);
    state.sink(ev::GameAlreadyRunning{});
    return true;
  }
  if (const auto pid = state.services.find_game_window(game_exe)) {
    spawn_running_game_watch(state, *pid, game_exe);
    state.services.activate_game_window(*pid);
    return true;
  }
  const auto answered = state.services.activate_running_game();
  if (!answered) {
    play_failed(state, error_with_context(kSessionCheckFailedLabel, answered.error()));
    return true;
  }
  if (!*answered) return false;
  // The game has been asked to come forward; follow it once its window shows.
  if (const auto pid = state.services.find_game_window(game_exe)) {
    spawn_running_game_watch(state, *pid, game_exe);
  } else {
    play_failed(state, std::string(kWaitingForGameWindowText));
  }
  return true;
}

}  // namespace

boost::asio::awaitable<void> play_request(CoreState& state, std::string server_address) {
  const fs::path game_exe = storage::current_game_exe_path();

  const std::uint64_t now = state.services.unix_time_nanos() / 1000000000;
  if (!state.session || state.session->expires <= now) {
    sign_out_locally(state);
    play_failed(state, std::string(kSignInFirstText));
    co_return;
  }
  if (game_already_running(state, game_exe)) co_return;

  const fs::path root = storage::resolve_data_root();
  const storage::LauncherSettings settings = storage::load_settings();
  const storage::ReleaseChannel channel = settings.release_channel;
  const fs::path folder = storage::channel_folder(root, channel);
  std::string server = integration::server_address_for_channel(channel, std::move(server_address));

  if (auto marked = storage::mark_default_player_data(root); !marked) {
    play_failed(state, error_with_context(kGameFolderUnavailableLabel, marked.error()));
    co_return;
  }
  auto installing = state.services.run_client_install(folder, channel, false, state.sink);
  if (auto installed = co_await std::move(installing); !installed) {
    play_failed(state, std::move(installed.error()));
    co_return;
  }
  if (channel == storage::ReleaseChannel::Public) storage::remove_previous_runtime(root);

  auto requesting = state.services.request_game_session(state.session->name, state.session->token);
  auto outcome = co_await std::move(requesting);
  if (std::holds_alternative<account::GameSessionUnauthorized>(outcome)) {
    sign_out_locally(state);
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
      settings,
      state.sink,
      state.running_game,
  };
  auto launching = state.services.launch_game(std::move(request), state.executors);
  if (auto launched = co_await std::move(launching); !launched) {
    play_failed(state, error_with_context(kLaunchFailedLabel, launched.error()));
  }
}

}  // namespace qb::core
