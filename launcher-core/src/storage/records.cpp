/*
 * Builds small JSON reports about game exits and integrity scans and writes each one to a fixed
 * path below the folder it is given. The three public builders only assemble fields, and
 * write_json_record does all the disk work for them. No failure to create the folder or write the
 * file reaches a caller, so nothing may depend on a record being there.
 */
#include "storage/records.hpp"

#include <nlohmann/json.hpp>

#include "util/clock.hpp"
#include "platform/file_io.hpp"
#include "util/json.hpp"

namespace qb::storage {

namespace fs = std::filesystem;

void write_json_record(const fs::path& path, const nlohmann::json& value) {
  // A bare file name has no parent folder to create, so nothing is written for it.
  if (!path.has_parent_path()) return;
  if (!create_folder_all(path.parent_path())) return;
  // A record path that is a link is left alone, like every other player-data path: the write opens
  // without following one, so the check and the open are one step.
  (void)write_file(path, json_compact(value));
}

void write_game_exit_record(const fs::path& run_folder, std::uint64_t duration_seconds,
                            std::optional<std::int32_t> exit_code) {
  // Each inner list is a pair that starts with a string, which makes nlohmann build an object here
  // and not an array. An exit code that is absent becomes null, so the key is present either way.
  nlohmann::json record = {{"duration_seconds", duration_seconds},
                           {"event", "game_exit"},
                           {"exit_code", exit_code ? nlohmann::json(*exit_code) : nlohmann::json(nullptr)},
                           {"schema", 1},
                           {"timestamp_unix_seconds", unix_time_now()}};
  write_json_record(run_folder / "game-exit.json", record);
}

void write_client_integrity_record(const fs::path& channel_folder, std::uint64_t client_release,
                                   std::uint64_t checked_files, std::uint64_t download_files,
                                   std::uint64_t download_bytes, bool prepared_resources_valid) {
  nlohmann::json record = {{"checked_files", checked_files},
                           {"client_release", client_release},
                           {"download_bytes", download_bytes},
                           {"download_files", download_files},
                           {"event", "client_integrity_scan"},
                           {"prepared_resources_valid", prepared_resources_valid},
                           {"schema", 1},
                           {"timestamp_unix_seconds", unix_time_now()}};
  // The reports folder need not exist yet, as write_json_record creates the parent folders first.
  write_json_record(channel_folder / "reports/client-integrity.json", record);
}

void write_launcher_integrity_record(const fs::path& folder, std::uint64_t launcher_release, std::string_view outcome) {
  nlohmann::json record = {{"event", "launcher_integrity_scan"},
                           {"launcher_release", launcher_release},
                           {"outcome", outcome},
                           {"schema", 1},
                           {"timestamp_unix_seconds", unix_time_now()}};
  write_json_record(folder / "reports/launcher-integrity.json", record);
}

}  // namespace qb::storage
