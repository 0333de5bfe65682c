#include "integration/game_command.hpp"

#include "platform/platform.hpp"

#include <fmt/format.h>

namespace qb::integration {

RunFolders make_run_folders(const fs::path& channel_folder, std::string run_id) {
  RunFolders f;
  f.channel_folder = channel_folder;
  f.client_exe = channel_folder / "client/quillbrook-game.exe";
  f.overlay_marker = channel_folder / "client/.quillbrook-overlay-build";
  f.resources = channel_folder / "prepared/26.3";
  f.run_id = std::move(run_id);
  f.run_folder = channel_folder / "logs/runs" / f.run_id;
  f.game_folder = channel_folder / "profile/game";
  f.tessark_home = f.run_folder / "tessark-home";
  f.launcher_home = f.run_folder / "launcher-home";
  f.xdg_data = f.run_folder / "xdg-data";
  f.xdg_config = f.run_folder / "xdg-config";
  f.game_log = f.run_folder / "game-client.log";
  return f;
}

platform::ProcessSpec build_game_command(const GameCommandInputs& in,
                                         std::shared_ptr<const platform::OutputFile> stdout_file,
                                         std::shared_ptr<const platform::OutputFile> stderr_file) {
  const RunFolders& f = in.folders;
  platform::ProcessSpec spec;
  spec.program = f.client_exe;
  spec.arguments = {"--resources", platform::path_argument(f.resources),   "--game-dir", platform::path_argument(f.game_folder),
                    "--home",      platform::path_argument(f.tessark_home), "--width",    "888",
                    "--height",    "486",                   "--quickPlayMultiplayer", in.lookups.server_text};
  spec.stdout_mode = platform::StdioMode::File;
  spec.stdout_file = std::move(stdout_file);
  spec.stderr_mode = platform::StdioMode::File;
  spec.stderr_file = std::move(stderr_file);

  auto& env = spec.environment;
  env.set("TESSARK_HOME", platform::path_argument(f.tessark_home));
  env.set("TESSARK_LAUNCHER_HOME", platform::path_argument(f.launcher_home));
  env.set("TESSARK_LAUNCHER_NO_SELF_UPDATE", "1");
  env.set("QUILLBROOK_GAME_INSTANCE_FILE", platform::path_argument(in.instance_lock_path));
  env.set("XDG_DATA_HOME", platform::path_argument(f.xdg_data));
  env.set("XDG_CONFIG_HOME", platform::path_argument(f.xdg_config));

  // The session goes only through this pipe, never an argument, the environment or a file.
  spec.arguments.push_back("--session-stdin");
  spec.stdin_mode = platform::StdioMode::Pipe;

  env.remove("TESSARK_SESSION_FILE");
  env.set("TESSARK_API_DISCOVERY", in.discovery);
  env.set("QUILLBROOK_PLAYER_NAME", in.player_name);
  env.set("QUILLBROOK_BRIDGE_ADDR", in.bridge_address);
  env.set("QUILLBROOK_BRIDGE_TOKEN", in.bridge_token);
  env.set("QUILLBROOK_BRIDGE_PROTOCOL", "1");
  env.set("QUILLBROOK_PLAYTIME_SECS", fmt::format("{}", in.play_seconds));
  env.set("QUILLBROOK_SERVER_ADDR", in.lookups.server_text);
  env.set("QUILLBROOK_LOBBY_ADDR", in.lookups.lobby_text);
  env.set("QUILLBROOK_GAME_VERSION", kGameVersionText);
  if (in.lookups.web_host_ip) env.set("QUILLBROOK_WEB_DNS_IP", in.lookups.web_host_ip->to_string());
  client_install::set_offline_appearance_env(in.lookups.textures, spec, f.resources);
  return spec;
}

}  // namespace qb::integration
