#pragma once
// How the game is started: the per-run folders of one launch, the lookups it made, and the game's
// program, arguments, standard streams and environment built from them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "client_install/offline_skin.hpp"
#include "platform/process.hpp"

namespace qb::integration {

namespace fs = std::filesystem;

// The paths of one launch, all derived at its start.
struct RunFolders {
  fs::path channel_folder;
  fs::path client_exe;      // client/quillbrook-game.exe
  fs::path overlay_marker;  // client/.quillbrook-overlay-build
  fs::path resources;       // prepared/26.3
  std::string run_id;       // "{unix nanoseconds}-{launcher pid}"
  fs::path run_folder;      // logs/runs/{run_id}
  fs::path game_folder;     // profile/game, shared by the runs of a channel
  fs::path tessark_home;
  fs::path launcher_home;
  fs::path xdg_data;
  fs::path xdg_config;
  fs::path game_log;        // game-client.log of the run
};

RunFolders make_run_folders(const fs::path& channel_folder, std::string run_id);

// What the lookups of a launch gave.
struct LaunchLookups {
  std::string server_text;
  std::string lobby_text;
  std::optional<boost::asio::ip::address> web_host_ip;
  client_install::ClientAppearance textures;
};

struct GameCommandInputs {
  RunFolders folders;
  LaunchLookups lookups;
  std::string discovery;
  std::string player_name;
  std::string bridge_address;
  std::string bridge_token;
  std::uint64_t play_seconds = 0;
  fs::path instance_lock_path;  // where the game writes game-instance.lock
};

// The game's program, arguments, streams and environment (the launcher's own, with the game's
// changes). Standard input is a pipe; standard output and error go to the files given.
platform::ProcessSpec build_game_command(const GameCommandInputs& inputs,
                                         std::shared_ptr<const platform::OutputFile> stdout_file,
                                         std::shared_ptr<const platform::OutputFile> stderr_file);

inline constexpr std::string_view kGameVersionText = "Minecraft Java 26.3";

}  // namespace qb::integration
