#pragma once
// The player's settings: one small line-based file in the public channel folder, shared by all channels.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/data_root.hpp"
#include "util/result.hpp"

namespace qb::storage {

struct LauncherSettings {
  std::string player_name;
  std::string server_address;
  bool slim_skin = false;
  std::optional<fs::path> custom_skin;
  bool hide_to_tray = false;
  bool show_tray_icon = true;
  bool close_to_tray = false;
  bool show_game_console = false;
  std::uint32_t memory_mib = 4096;
  ReleaseChannel release_channel = ReleaseChannel::Public;

  bool operator==(const LauncherSettings&) const = default;
};

inline constexpr std::string_view kSettingsRelativePath = "runtime/client/profile/launcher-settings.txt";
inline constexpr std::string_view kDefaultPlayerName = "Calm_Owl";

// *root*/runtime/client/profile/launcher-settings.txt
fs::path settings_path(const fs::path& root);

// The project host, ":" and 25566.
std::string default_server_address();

LauncherSettings default_settings();

// The settings of a text already read (the memory clamp is applied with the given total physical
// memory; none means the query failed).
LauncherSettings parse_settings(std::string_view text, bool preview, std::optional<std::uint64_t> total_memory_bytes);

// The settings of a data root; never fails. A file that can't be read gives the defaults unclamped.
LauncherSettings read_settings(const fs::path& root);
LauncherSettings load_settings();

// The ten lines of the file.
std::string compose_settings(const LauncherSettings& settings);

// Writes the settings file of the current data root by replacement.
Result<void> save_settings(const LauncherSettings& settings);
Result<void> save_settings_to(const fs::path& root, const LauncherSettings& settings);

// *channel folder of the saved channel*/client/quillbrook-game.exe
fs::path current_game_exe_path();

Result<void> validate_player_name(std::string_view text);
Result<void> validate_server_host(std::string_view text);
Result<void> validate_server_port(std::string_view text);

// An unsigned decimal with one optional leading "+" that fits in the given maximum.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

}  // namespace qb::storage
