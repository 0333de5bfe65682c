#pragma once
// The launch: a granted Play request becomes a running game with its session on standard input,
// under its memory limit, joined by the overlay bridge, the start-stage monitor and the exit watcher.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "client_install/offline_skin.hpp"
#include "events/event_sink.hpp"
#include "events/running_game.hpp"
#include "integration/bridge.hpp"
#include "integration/start_monitor.hpp"
#include "storage/data_root.hpp"
#include "storage/settings.hpp"
#include "util/result.hpp"

namespace qb::integration {

// Built by the core for one launch from the game session, the held session and the settings.
struct LaunchRequest {
  std::string discovery;                   // TESSARK_API_DISCOVERY
  std::string player_name;                 // QUILLBROOK_PLAYER_NAME
  std::string session_body;                // written to the game's standard input, exactly
  std::vector<nlohmann::json> properties;  // input of the texture lookup
  BridgeSession stored_session;            // the held session, for the bridge's session answers
  std::string server_address;              // server_address_for_channel of the settings' channel
  storage::LauncherSettings settings;      // memory_mib and release_channel are read
  core::EventSink events;
  core::RunningGame running_game;
};

// What the launch takes from outside; the defaults are the system's own.
struct LaunchConfig {
  // The runtime the launch's tasks run on (each on its own strand); empty: the awaiting task's.
  boost::asio::any_io_executor runtime;
  // File and desktop work that may block; empty: the process-wide pool.
  boost::asio::any_io_executor blocking;
  std::optional<std::filesystem::path> data_root;  // empty: resolve_data_root
  // The game-server address lookup; empty: resolve_server_address.
  std::function<boost::asio::awaitable<Result<std::string>>(std::string)> resolve_server;
  // The project web host's first address; empty: the project host's own resolution when the accounts
  // base is on the project host, else none.
  std::function<boost::asio::awaitable<std::optional<boost::asio::ip::address>>()> resolve_web_host;
  // The player's skin and cape for the game's offline appearance; empty: none.
  std::function<boost::asio::awaitable<client_install::ClientAppearance>(std::vector<nlohmann::json>,
                                                                         std::filesystem::path)>
      fetch_textures;
  // The bridge's session answers; empty: null answers.
  GameSessionFetcher fetch_game_session;
  std::chrono::milliseconds greeting_timeout{10000};
  StartMonitorConfig monitor;
};

// Completes once the game runs and its three tasks are started, or with one error text.
boost::asio::awaitable<Result<void>> launch_game(LaunchRequest request);
boost::asio::awaitable<Result<void>> launch_game(LaunchRequest request, LaunchConfig config);

// The game-server address of a channel: the test and dev channels have their own loopback servers.
std::string server_address_for_channel(storage::ReleaseChannel channel, std::string entered);

}  // namespace qb::integration
