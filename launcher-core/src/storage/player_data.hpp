#pragma once
// The player-data marker: only a channel folder that carries it is cleaned, moved or reused.
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace qb::storage {

namespace fs = std::filesystem;

inline constexpr std::string_view kPlayerDataMarkerName = ".quillbrook-player-data";

bool has_player_data_marker(const fs::path& folder);
Result<void> write_player_data_marker(const fs::path& folder);

// Marks root/runtime/client when the root is the default local data folder.
Result<void> mark_default_player_data(const fs::path& root);

// Whether the launcher may update itself from this data root.
bool is_managed_data_root(const fs::path& folder);

}  // namespace qb::storage
