#pragma once
// The step after the downloads: the Minecraft resources in prepared/26.3 are made to match the release,
// either by settling the recipe of a folder that is already valid, or by running the release's own
// preparation program under a prepared swap and checking what it built.
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "events/event_sink.hpp"
#include "util/result.hpp"

namespace qb::client_install {

namespace fs = std::filesystem;

inline constexpr std::string_view kPrepareProgramPath = "support/quillbrook-prepare.exe";
inline constexpr std::string_view kPrepareLogPath = "logs/prepare.log";

// The prepared folder is valid: share it when the recipe is stale, write the recipe, and remove the
// preparation inputs when the folder carries the player-data marker.
Result<void> finish_valid_prepared_resources(const fs::path& channel_folder, std::string_view recipe,
                                             bool recipe_stale);

// Runs support/quillbrook-prepare.exe with the channel folder as its one argument and working folder,
// its output lines copied into logs/prepare.log (and the progress lines sent to the sink), its standard
// error into the same log; then rechecks and commits. Every failure rolls the swap back, after the
// program has been killed and reaped.
boost::asio::awaitable<Result<void>> prepare_minecraft_resources(const fs::path& channel_folder,
                                                                 std::string recipe, core::EventSink sink);

// Why the program failed, from the last line of its log.
std::string prepare_failure_reason(const fs::path& log_path);

bool mentions_max_json_length(std::string_view text);

// "Журнал подготовки Minecraft недоступен"
std::string prepare_log_unavailable_error();

}  // namespace qb::client_install
