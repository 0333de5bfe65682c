#include "core/install_folder_data.hpp"

#include <string_view>
#include <system_error>
#include <utility>

#include "launcher_install/launcher_manifest.hpp"
#include "launcher_install/registration.hpp"
#include "platform/data_protection.hpp"
#include "platform/file_io.hpp"
#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/folder_change.hpp"
#include "storage/link_refusal.hpp"
#include "storage/player_data.hpp"
#include "storage/stale_temporaries.hpp"

namespace qb::core {

Result<void> adopt_install_folder(const fs::path& folder) {
  const auto location = storage::data_location_path();
  if (!location) return fail(std::string(storage::kAdoptNoWindowsProfileText));
  const fs::path marker = folder / "runtime/client" / storage::kPlayerDataMarkerName;
  if (auto r = storage::ensure_not_link(marker); !r) return fail(std::move(r.error()));
  if (auto r = write_file(marker, "1"); !r) return r;  // runtime/client is not created here
  if (auto r = storage::write_data_location(*location, folder); !r) return r;
  return launcher_install::register_in_windows(folder);
}

std::optional<std::string> refresh_installed_data_root() {
  storage::finish_unfinished_data_move();
  if (storage::is_preview_install()) return std::nullopt;
  const auto root = storage::read_data_location();
  if (!root) return std::nullopt;
  if (auto migrated = storage::migrate_legacy_layout(*root); !migrated) return std::move(migrated.error());
  const auto launcher = platform::entry_kind_following(*root / launcher_install::kLauncherExeName);
  if (!launcher || *launcher != platform::EntryKind::File) return std::nullopt;
  if (auto adopted = adopt_install_folder(*root); !adopted) return std::move(adopted.error());
  return std::nullopt;
}

void remove_launcher_data(const fs::path& install_folder, bool remove_account_data) {
  const auto stored = storage::read_data_location();
  const bool names_folder = stored && platform::same_path(*stored, install_folder);
  if ((!stored || names_folder) && !storage::is_preview_install()) launcher_install::remove_windows_registration();
  const auto location = storage::data_location_path();
  if (!location) return;
  if (names_folder) {
    std::error_code ec;
    fs::remove(*location, ec);  // a link is removed as the link; a folder of that name stays
  }
  if (!remove_account_data) return;
  const auto local = storage::local_data_folder();
  if (!local) return;
  // A link on the way would lead the deletes into another tree; an entry that is itself a link is
  // removed as the link.
  if (!storage::no_link_on_the_way(*local)) return;
  for (const std::string_view entry : {"account.key", "launcher-session.dpapi", "java", "game-instance.lock"}) {
    (void)platform::remove_tree_no_follow(*local / entry);
  }
  // What killed saves of the session and the key left would still open with the key below; the key
  // itself goes too, so that nothing protected for this user before can be opened again.
  storage::remove_stale_account_temporaries(*local);
  platform::remove_data_protection_key();
}

}  // namespace qb::core
