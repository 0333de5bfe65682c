#include "storage/folder_change.hpp"

#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/file_copy.hpp"
#include "platform/file_tree.hpp"
#include "launcher_install/launcher_manifest.hpp"
#include "launcher_install/registration.hpp"
#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/link_refusal.hpp"
#include "storage/player_data.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"

namespace qb::storage {

namespace {

std::unexpected<std::string> refuse(std::string_view text) {
  return fail(error_with_context(kFolderChangeLabel, text));
}

// True when `path` is `folder` or lies below it, compared component by component as paths.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  std::size_t wanted = 0;
  for (const auto& part : folder) {
    if (!part.empty()) ++wanted;
  }
  fs::path prefix;
  std::size_t taken = 0;
  for (const auto& part : path) {
    if (taken == wanted) break;
    if (part.empty()) continue;
    prefix /= part;
    ++taken;
  }
  return taken == wanted && platform::same_path(prefix, folder);
}

// A new folder; an existing one of that name is a failure.
Result<void> create_new_folder(const fs::path& path) {
  std::error_code ec;
  if (!fs::create_directory(path, ec)) {
    return fail(io_error_text(ec ? ec : std::make_error_code(std::errc::file_exists)));
  }
  return {};
}

std::string staging_name() {
  std::uint64_t value = 0;
  platform::fill_random(&value, sizeof value);  // the bytes read as a little-endian number
  return fmt::format("{}{:016x}", kStagingPrefix, value);
}

// The system's file copy when the options bring none.
Result<std::uint64_t> copy_one_file(const TreeCopyOptions& options, const fs::path& from, const fs::path& to) {
  if (options.copy_file) return options.copy_file(from, to);
  return platform::copy_file_with_attributes(from, to);
}

// Player entries taken from an unmarked old runtime/client, each directly below it.
constexpr std::array<std::string_view, 5> kPlayerEntries = {"launcher-settings.txt", "player-profile", "playtime.txt",
                                                            "prepared", "reports"};

struct MigrationRow {
  std::string_view source;
  std::string_view target;
};
constexpr std::array<MigrationRow, 5> kMigrationRows = {{
    {"prepared", "prepared"},
    {"player-profile", "profile/game"},
    {"launcher-settings.txt", "profile/launcher-settings.txt"},
    {"playtime.txt", "profile/playtime.txt"},
    {"reports", "reports"},
}};

struct PlayerDataCopy {
  bool old_marked = false;
  bool old_exists = false;
  fs::path old_client;
  fs::path staging;
  fs::path new_client;
};

// Fills the staging folder from the old copy, marks it and puts it in place.
Result<void> copy_player_data(const PlayerDataCopy& c, const TreeCopyOptions& options) {
  if (c.old_marked) {
    if (auto r = copy_tree_checked(c.old_client, c.staging, options); !r) return r;
  } else if (c.old_exists) {
    for (const std::string_view entry : kPlayerEntries) {
      auto exists = ensure_not_link(c.old_client / entry);
      if (!exists) return fail(std::move(exists.error()));
      if (!*exists) continue;
      if (auto r = copy_tree_checked(c.old_client / entry, c.staging / entry, options); !r) return r;
    }
  }
  if (auto r = write_player_data_marker(c.staging); !r) return r;
  return rename_replacing(c.staging, c.new_client);
}

}  // namespace

std::string isolate_temp_files_error(std::string_view system_error) {
  return error_with_context("Не удалось изолировать старые временные файлы", system_error);
}

Result<void> copy_tree_checked(const fs::path& source, const fs::path& destination, const TreeCopyOptions& options) {
  auto exists = ensure_not_link(source);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return fail(std::string(kFileVanishedText));

  auto kind = platform::entry_kind_following(source);
  if (!kind) return fail(std::move(kind.error()));
  switch (*kind) {
    case platform::EntryKind::Missing: return fail(std::string(kFileVanishedText));
    case platform::EntryKind::File: break;
    case platform::EntryKind::Folder: break;
    // A link here was swapped in after the check; a pipe, socket or device is no player file (and a
    // pipe would block the copy for ever).
    case platform::EntryKind::Link:
    case platform::EntryKind::Other: return fail(std::string(kUnsupportedFileTypeText));
  }

  if (*kind == platform::EntryKind::File) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    if (ec) return fail(io_error_text(ec));
    if (options.keep_existing) {
      auto there = ensure_not_link(destination);
      if (!there) return fail(std::move(there.error()));
      if (*there) return {};
    }
    if (auto r = create_folder_all(destination.parent_path()); !r) return r;
    if (!options.keep_existing) {
      auto copied = copy_one_file(options, source, destination);
      if (!copied) return fail(std::move(copied.error()));
      if (*copied != size) return fail(std::string(kCopiedSizeChangedText));
      return {};
    }
    // A resumed copy keeps every file that is there, so a file takes its name only once it is
    // complete: a copy cut short (a full disk, a stop in the middle) is never mistaken for one that
    // arrived, and the next run copies it again.
    fs::path part = destination;
    part += kPartFileSuffix;
    if (auto r = ensure_not_link(part); !r) return fail(std::move(r.error()));
    auto copied = copy_one_file(options, source, part);
    if (!copied || *copied != size) {
      (void)platform::remove_tree_no_follow(part);
      return fail(copied ? std::string(kCopiedSizeChangedText) : std::move(copied.error()));
    }
    return rename_replacing(part, destination);
  }

  if (options.keep_existing) {
    if (auto there = ensure_not_link(destination); !there) return fail(std::move(there.error()));
  }
  if (auto r = create_folder_all(destination); !r) return r;
  auto entries = platform::list_folder_no_follow(source);
  if (!entries) return fail(std::move(entries.error()));
  for (const auto& entry : *entries) {
    if (auto r = copy_tree_checked(source / entry.name, destination / entry.name, options); !r) return r;
  }
  return {};
}

FolderChangeOutcome change_data_root(const fs::path& current, const fs::path& chosen, const TreeCopyOptions& options) {
  if (platform::environment_variable("QUILLBROOK_ROOT")) return fail(std::string(kRootFromEnvironmentText));
  const auto location = data_location_path();
  if (!location) return fail(std::string(kNoWindowsProfileText));

  auto chosen_canon = platform::canonical_path(chosen);
  if (!chosen_canon) return refuse(chosen_canon.error());
  const auto chosen_kind = platform::entry_kind_following(*chosen_canon);
  if (!chosen_kind || *chosen_kind != platform::EntryKind::Folder) return refuse(kChooseFolderText);

  const fs::path old_client = current / "runtime/client";
  const fs::path new_client = chosen / "runtime/client";

  if (auto r = ensure_not_link(current / "runtime"); !r) return refuse(r.error());
  auto old_exists = ensure_not_link(old_client);
  if (!old_exists) return refuse(old_exists.error());
  bool old_marked = false;
  if (*old_exists) {
    // The marker's own link refusal is a refusal; otherwise only a valid marker makes the old copy the
    // player's, to be copied whole and then removed.
    if (auto r = ensure_not_link(old_client / kPlayerDataMarkerName); !r) return refuse(r.error());
    old_marked = has_player_data_marker(old_client);
  }

  if (auto current_canon = platform::canonical_path(current)) {
    if (platform::same_path(*chosen_canon, *current_canon)) return std::string(kFolderAlreadyUsedText);
    const fs::path old_data = platform::canonical_path(current / "runtime").value_or(*current_canon);
    if (lies_inside(*chosen_canon, old_data) || lies_inside(*current_canon, *chosen_canon / "runtime")) {
      return refuse(kChooseOutsideGameDataText);
    }
  }

  if (auto r = ensure_not_link(chosen / "runtime"); !r) return refuse(r.error());
  auto new_exists = ensure_not_link(new_client);
  if (!new_exists) return refuse(new_exists.error());

  if (*new_exists) {
    if (*old_exists) return refuse(kChosenHoldsGameDataText);
    if (auto r = ensure_not_link(new_client / kPlayerDataMarkerName); !r) return refuse(r.error());
    if (!has_player_data_marker(new_client)) return refuse(kChosenHoldsGameDataText);
    if (auto r = write_data_location(*location, chosen); !r) return refuse(r.error());
    return std::string(kFolderAdoptedText);
  }

  if (auto r = create_folder_all(chosen / "runtime"); !r) return refuse(r.error());
  const fs::path staging = chosen / "runtime" / staging_name();
  if (auto r = create_new_folder(staging); !r) return refuse(r.error());

  const PlayerDataCopy copy{old_marked, *old_exists, old_client, staging, new_client};
  if (auto r = copy_player_data(copy, options); !r) {
    (void)platform::remove_tree_no_follow(staging);
    return refuse(r.error());
  }
  if (auto r = write_data_location(*location, chosen); !r) {
    (void)platform::remove_tree_no_follow(new_client);
    return refuse(r.error());
  }
  if (old_marked) {
    if (!platform::remove_tree_no_follow(old_client)) return std::string(kFolderOldCopyLeftText);
  }
  if (*old_exists && !old_marked) return std::string(kFolderMovedKeptText);
  return std::string(kFolderUpdatedText);
}

Result<void> migrate_legacy_layout(const fs::path& root, const TreeCopyOptions& given) {
  const fs::path legacy = root / kLegacyFolder;
  const fs::path client = root / "runtime/client";
  const fs::path previous = root / kPreviousRuntimeFolder;
  const fs::path pending = root / kMigrationPendingFile;
  const auto exists = [](const fs::path& p) {
    const auto kind = platform::entry_kind_following(p);
    return kind && *kind != platform::EntryKind::Missing;
  };

  if (!exists(legacy)) {
    // Stopped between the last rename and the removal of the record: the migration is complete.
    if (exists(pending) && no_link_on_the_way(pending)) (void)platform::remove_tree_no_follow(pending);
    return {};
  }
  const bool resuming = exists(pending);
  // Already migrated, or a new installation beside an old folder: nothing to do.
  if (exists(client) && !resuming) return {};
  if (exists(previous)) return fail(std::string(kUnfinishedMigrationText));

  if (!resuming) {
    if (auto r = ensure_not_link(pending); !r) return fail(std::move(r.error()));
    if (auto r = write_file(pending, "1"); !r) return r;
  }
  if (auto r = create_folder_all(client); !r) return r;

  // What an earlier run already copied may have been changed since (the launcher runs on a partial
  // migration): it is kept, and only what is missing is copied.
  TreeCopyOptions options = given;
  options.keep_existing = true;
  for (const auto& row : kMigrationRows) {
    auto there = ensure_not_link(legacy / row.source);
    if (!there) return fail(std::move(there.error()));
    if (!*there) continue;
    if (auto r = copy_tree_checked(legacy / row.source, client / row.target, options); !r) return r;
  }
  if (auto r = write_player_data_marker(client); !r) return r;
  if (auto r = rename_replacing(legacy, previous); !r) return fail(isolate_temp_files_error(r.error()));
  (void)platform::remove_tree_no_follow(pending);
  return {};
}

void remove_previous_runtime(const fs::path& root) {
  // A link at runtime/ or above would lead the delete into another tree; the folder itself, when it is
  // a link, is removed as the link.
  const fs::path runtime = root / "runtime";
  if (!no_link_on_the_way(runtime)) return;
  (void)platform::remove_tree_no_follow(root / kPreviousRuntimeFolder);
}

Result<void> adopt_install_folder(const fs::path& folder) {
  const auto location = data_location_path();
  if (!location) return fail(std::string(kAdoptNoWindowsProfileText));
  const fs::path marker = folder / "runtime/client" / kPlayerDataMarkerName;
  if (auto r = ensure_not_link(marker); !r) return fail(std::move(r.error()));
  if (auto r = write_file(marker, "1"); !r) return r;  // runtime/client is not created here
  if (auto r = write_data_location(*location, folder); !r) return r;
  return launcher_install::register_in_windows(folder);
}

std::optional<std::string> refresh_installed_data_root() {
  if (is_preview_install()) return std::nullopt;
  const auto root = read_data_location();
  if (!root) return std::nullopt;
  if (auto migrated = migrate_legacy_layout(*root); !migrated) return std::move(migrated.error());
  const auto launcher = platform::entry_kind_following(*root / launcher_install::kLauncherExeName);
  if (!launcher || *launcher != platform::EntryKind::File) return std::nullopt;
  if (auto adopted = adopt_install_folder(*root); !adopted) return std::move(adopted.error());
  return std::nullopt;
}

void remove_launcher_data(const fs::path& install_folder, bool remove_account_data) {
  const auto stored = read_data_location();
  const bool names_folder = stored && platform::same_path(*stored, install_folder);
  if ((!stored || names_folder) && !is_preview_install()) launcher_install::remove_windows_registration();
  const auto location = data_location_path();
  if (!location) return;
  if (names_folder) {
    std::error_code ec;
    fs::remove(*location, ec);  // a link is removed as the link; a folder of that name stays
  }
  if (!remove_account_data) return;
  const auto local = local_data_folder();
  if (!local) return;
  // A link on the way would lead the deletes into another tree; an entry that is itself a link is
  // removed as the link.
  if (!no_link_on_the_way(*local)) return;
  for (const std::string_view entry : {"account.key", "launcher-session.dpapi", "java", "game-instance.lock"}) {
    (void)platform::remove_tree_no_follow(*local / entry);
  }
}

}  // namespace qb::storage
