#pragma once
// Where the launcher keeps the player's files: the install mode, the data root with its fixed order of
// sources, the three release channels and their folders, the local data folder and data-location.json.
// Nothing is cached: every call looks again, so a data-folder change takes effect at the next call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qb::storage {

namespace fs = std::filesystem;

enum class ReleaseChannel : std::uint8_t { Public = 0, Test = 1, Dev = 2 };
enum class InstallMode { PublicInstall, PreviewInstall };

// "public", "test", "dev": the settings file's text of a channel.
std::string_view release_channel_text(ReleaseChannel channel);

// The most any of the launcher's small local files (markers, data-location.json, the settings) is
// read of; a longer one counts as unreadable.
inline constexpr std::uint64_t kSmallFileLimit = 1048576;

// The install-mode marker beside the executable.
inline constexpr std::string_view kInstallModeMarkerName = ".quillbrook-launcher-install-mode";
inline constexpr std::string_view kDataLocationName = "data-location.json";
inline constexpr std::string_view kGameInstanceLockName = "game-instance.lock";

// True exactly when the marker's content is the seven bytes "preview".
bool is_preview_marker_content(std::string_view content);
bool is_preview_install();
InstallMode install_mode();

// "Quillbrook", or "QuillbrookDev" in a preview install.
std::string_view local_data_folder_name(bool preview);

std::optional<fs::path> local_data_folder();
std::optional<fs::path> data_location_path();

// The root stored in data-location.json bytes: one JSON string with JSON white space around it, an
// absolute path; none for anything else.
std::optional<fs::path> parse_data_location(std::string_view bytes);
std::optional<fs::path> read_data_location();
Result<void> write_data_location(const fs::path& location, const fs::path& root);

// What resolve_data_root looks at, gathered once per call; tests build it by hand.
struct DataRootSources {
  std::optional<std::string> quillbrook_root;  // QUILLBROOK_ROOT as it stands
  bool preview = false;
  std::optional<fs::path> local_app_data;      // the folder LOCALAPPDATA names (not yet joined)
  fs::path temp_folder;
  std::optional<fs::path> data_location;       // what read_data_location gave
  std::optional<fs::path> current_folder;      // none when it can't be read
  std::optional<fs::path> executable;
  std::function<bool(const fs::path&)> exists;  // attributes readable, links followed
};
fs::path resolve_data_root_from(const DataRootSources& sources);

// The data root; never fails.
fs::path resolve_data_root();

fs::path channel_folder(const fs::path& root, ReleaseChannel channel);

// *LOCALAPPDATA or the fallback*/Quillbrook(Dev)/game-instance.lock.
fs::path game_instance_lock_path(const fs::path& fallback);

}  // namespace qb::storage
