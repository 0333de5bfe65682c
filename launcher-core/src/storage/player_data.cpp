/*
 * Keeps a one-character marker file in player-data folders and combines it with the saved data
 * location to decide whether a data root is managed.
 */
#include "storage/player_data.hpp"

#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/link_refusal.hpp"
#include "platform/file_io.hpp"

namespace qb::storage {

bool has_player_data_marker(const fs::path& folder) {
  const fs::path marker = folder / kPlayerDataMarkerName;
  const auto exists = ensure_not_link(marker);
  if (!exists || !*exists) return false;
  // The match is exact: a marker holding "1" and a line break counts as no marker, the same as one
  // that can't be read.
  const auto content = read_file(marker, kSmallFileLimit);
  return content && *content == "1";
}

Result<void> write_player_data_marker(const fs::path& folder) {
  if (auto r = create_folder_all(folder); !r) return r;
  const fs::path marker = folder / kPlayerDataMarkerName;
  if (auto checked = ensure_not_link(marker); !checked) return fail(std::move(checked.error()));
  return write_file(marker, "1");
}

Result<void> mark_default_player_data(const fs::path& root) {
  const auto local = local_data_folder();
  if (!local) return {};
  if (!platform::same_path(root, *local)) return {};
  return write_player_data_marker(root / "runtime/client");
}

// The order of the tests matters: the saved location wins even when the marker is present, and
// only an unmarked folder is judged by its resource file.
bool is_managed_data_root(const fs::path& folder) {
  if (const auto saved = read_data_location(); saved && platform::same_path(*saved, folder)) return true;
  if (has_player_data_marker(folder / "runtime/client")) return false;
  return is_plain_file(folder / "runtime/client/prepared/26.3/tessark-resources.json");
}

}  // namespace qb::storage
