#pragma once
// Small JSON records: one compact object with sorted keys per file, written in place, best effort.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qb::storage {

void write_json_record(const std::filesystem::path& path, const nlohmann::json& value);

// *run folder*/game-exit.json
void write_game_exit_record(const std::filesystem::path& run_folder, std::uint64_t duration_seconds,
                            std::optional<std::int32_t> exit_code);

// *channel folder*/reports/client-integrity.json
void write_client_integrity_record(const std::filesystem::path& channel_folder, std::uint64_t client_release,
                                   std::uint64_t checked_files, std::uint64_t download_files,
                                   std::uint64_t download_bytes, bool prepared_resources_valid);

// *folder*/reports/launcher-integrity.json
void write_launcher_integrity_record(const std::filesystem::path& folder, std::uint64_t launcher_release,
                                     std::string_view outcome);

}  // namespace qb::storage
