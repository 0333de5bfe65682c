#include "storage/folder_change.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/file_copy.hpp"
#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/link_refusal.hpp"
#include "storage/player_data.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "util/json.hpp"

namespace qb::storage {

namespace {

std::unexpected<std::string> refuse(std::string_view text) {
  return fail(error_with_context(kFolderChangeLabel, text));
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

// What a data-folder change in progress keeps beside data-location.json, so that the next start can
// tell a change that a kill cut short, and what of it is its own: written before the staging folder
// is made (a random name no other writer can have taken), then again with that folder's identity once
// it exists. The rename into runtime/client keeps the identity, so a complete copy is known by it too.
struct MoveRecord {
  std::uint32_t pid = 0;
  fs::path chosen;                    // as the player gave it, absolute: what data-location.json gets
  std::string staging_name;           // below chosen/runtime
  std::optional<fs::path> old_client; // the marked old copy that the change removes at its end
  std::optional<platform::FileIdentity> staging_id;
};

fs::path move_record_path(const fs::path& location) { return location.parent_path() / kMoveRecordName; }

bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix) || name.size() != kStagingPrefix.size() + 16) return false;
  return std::ranges::all_of(name.substr(kStagingPrefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<void> write_move_record(const fs::path& path, const MoveRecord& record) {
  const auto chosen = platform::path_to_utf8(record.chosen);
  if (!chosen) return fail("path contains invalid UTF-8 characters");
  nlohmann::json json = {{"pid", record.pid}, {"chosen", *chosen}, {"staging", record.staging_name}};
  // An old copy whose path is no text is left where it is, as an unmarked one would be.
  if (record.old_client) {
    if (const auto old = platform::path_to_utf8(*record.old_client)) json["old_client"] = *old;
  }
  if (record.staging_id) json["staging_id"] = {record.staging_id->volume, record.staging_id->index};
  if (auto r = create_folder_all(path.parent_path()); !r) return r;
  return write_file_atomic(path, json_compact(json));
}

std::optional<MoveRecord> parse_move_record(std::string_view bytes) {
  const auto read = read_json(bytes);
  if (!read || !read->is_object()) return std::nullopt;
  const auto& json = *read;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  MoveRecord record;
  const auto pid = json.find("pid");
  if (pid == json.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() > 4294967295ULL) return std::nullopt;
  record.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
  const auto chosen = text("chosen");
  const auto staging = text("staging");
  if (!chosen || !staging || !is_staging_name(*staging)) return std::nullopt;
  record.chosen = platform::path_from_utf8(*chosen);
  record.staging_name = *staging;
  if (!platform::is_absolute_path(record.chosen)) return std::nullopt;
  if (const auto old = text("old_client")) {
    record.old_client = platform::path_from_utf8(*old);
    if (!platform::is_absolute_path(*record.old_client)) return std::nullopt;
  }
  if (const auto id = json.find("staging_id"); id != json.end()) {
    if (!id->is_array() || id->size() != 2 || !(*id)[0].is_number_unsigned() || !(*id)[1].is_number_unsigned()) {
      return std::nullopt;
    }
    record.staging_id = platform::FileIdentity{(*id)[0].get<std::uint64_t>(), (*id)[1].get<std::uint64_t>()};
  }
  return record;
}

void remove_move_record(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The staging folder of the record: its identity when that was recorded; without one the change was
// cut off before anything was copied, and only an empty folder of that name is its own.
bool is_own_staging(const fs::path& staging, const MoveRecord& record) {
  if (platform::entry_kind_no_follow(staging).value_or(platform::EntryKind::Missing) != platform::EntryKind::Folder) {
    return false;
  }
  if (record.staging_id) {
    const auto id = platform::file_identity(staging);
    return id && *id == *record.staging_id;
  }
  const auto entries = platform::list_folder_no_follow(staging);
  return entries && entries->empty();
}

}  // namespace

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

std::optional<fs::path> canonical_game_data(const fs::path& root) {
  auto runtime = platform::canonical_path(root / "runtime");
  if (runtime) return std::move(*runtime);
  auto whole = platform::canonical_path(root);
  if (whole) return std::move(*whole);
  return std::nullopt;
}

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
    // The listing also calls a volume mounted here a link: another tree, never copied into the player's.
    if (entry.attributes.kind == platform::EntryKind::Link) return fail(link_refusal_text(source / entry.name));
    if (auto r = copy_tree_checked(source / entry.name, destination / entry.name, options); !r) return r;
  }
  return {};
}

FolderChangeOutcome change_data_root(const fs::path& current, const fs::path& chosen, const TreeCopyOptions& options) {
  if (platform::environment_variable("QUILLBROOK_ROOT")) return fail(std::string(kRootFromEnvironmentText));
  const auto location = data_location_path();
  if (!location) return fail(std::string(kNoWindowsProfileText));
  // data-location.json names absolute folders only; a relative one would be switched to and then
  // never found again.
  if (!platform::is_absolute_path(chosen)) return refuse(kChooseFolderText);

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
    // The marker file makes the old copy the player's, to be copied whole and then removed: here its
    // existence counts, not its content.
    auto marked = ensure_not_link(old_client / kPlayerDataMarkerName);
    if (!marked) return refuse(marked.error());
    old_marked = *marked;
  }

  if (auto current_canon = platform::canonical_path(current)) {
    if (platform::same_path(*chosen_canon, *current_canon)) return std::string(kFolderAlreadyUsedText);
    const fs::path old_data = canonical_game_data(current).value_or(*current_canon);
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
  // The record goes first, so that whatever a kill leaves from here on is known at the next start as
  // this change's own (finish_unfinished_data_move); it goes last, once nothing is left to finish.
  MoveRecord record{platform::process_id(), chosen, staging_name(), std::nullopt, std::nullopt};
  if (old_marked) {
    std::error_code ec;
    record.old_client = fs::absolute(old_client, ec);
    if (ec) record.old_client.reset();
  }
  const fs::path record_path = move_record_path(*location);
  if (auto r = write_move_record(record_path, record); !r) return refuse(r.error());
  const fs::path staging = chosen / "runtime" / record.staging_name;
  if (auto r = create_new_folder(staging); !r) {
    remove_move_record(record_path);
    return refuse(r.error());
  }
  auto identity = platform::file_identity(staging);
  Result<void> recorded = identity ? Result<void>{} : fail(std::move(identity.error()));
  if (identity) {
    record.staging_id = *identity;
    recorded = write_move_record(record_path, record);
  }
  if (!recorded) {
    if (platform::remove_tree_no_follow(staging)) remove_move_record(record_path);
    return refuse(recorded.error());
  }

  const PlayerDataCopy copy{old_marked, *old_exists, old_client, staging, new_client};
  if (auto r = copy_player_data(copy, options); !r) {
    if (platform::remove_tree_no_follow(staging)) remove_move_record(record_path);
    return refuse(r.error());
  }
  if (auto r = write_data_location(*location, chosen); !r) {
    // Undone as the staging folder it was: a kill on the way then leaves a copy that the next start
    // removes, never one it would finish.
    const bool back = rename_replacing(new_client, staging).has_value();
    const bool removed = platform::remove_tree_no_follow(back ? staging : new_client).has_value();
    if (removed || !back) remove_move_record(record_path);
    return refuse(r.error());
  }
  const bool old_left = old_marked && !platform::remove_tree_no_follow(old_client);
  remove_move_record(record_path);
  if (old_left) return std::string(kFolderOldCopyLeftText);
  if (*old_exists && !old_marked) return std::string(kFolderMovedKeptText);
  return std::string(kFolderUpdatedText);
}

void finish_unfinished_data_move() {
  const auto location = data_location_path();
  if (!location) return;
  const fs::path record_path = move_record_path(*location);
  const auto bytes = read_file(record_path, kSmallFileLimit);
  if (!bytes) return;
  const auto record = parse_move_record(*bytes);
  // A record that names nothing provable leads nowhere: it goes, and nothing else is touched.
  if (!record) return remove_move_record(record_path);
  // Another launcher's change still runs. This process has moved nothing yet when it starts.
  if (record->pid != platform::process_id() && platform::process_is_running(record->pid)) return;
  // The same look at the chosen folder as the change took; what lies below is known by its identity.
  const fs::path runtime = record->chosen / "runtime";
  if (const auto checked = ensure_not_link(runtime); !checked || !*checked) return remove_move_record(record_path);
  const fs::path staging = runtime / record->staging_name;
  const fs::path new_client = runtime / "client";

  const auto staged = ensure_not_link(staging);
  if (!staged) return remove_move_record(record_path);
  if (*staged) {
    // Cut off while copying: the partial copy goes (a removal that fails is tried again next start).
    if (is_own_staging(staging, *record) && !platform::remove_tree_no_follow(staging)) return;
    return remove_move_record(record_path);
  }
  // The staging folder is gone: either it was never made, or the whole copy was renamed into place
  // (copy_player_data renames only a complete, marked copy), which its identity tells.
  std::optional<platform::FileIdentity> client_id;
  if (const auto client = ensure_not_link(new_client); client && *client) {
    if (auto id = platform::file_identity(new_client)) client_id = *id;
  }
  if (record->staging_id && client_id == record->staging_id) {
    const auto stored = read_data_location();
    if (!stored || !platform::same_path(*stored, record->chosen)) {
      if (!write_data_location(*location, record->chosen)) return;  // the record stays for the next start
    }
    if (record->old_client && no_link_on_the_way(*record->old_client)) {
      const auto marked = ensure_not_link(*record->old_client / kPlayerDataMarkerName);
      if (marked && *marked) (void)platform::remove_tree_no_follow(*record->old_client);
    }
  }
  remove_move_record(record_path);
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

}  // namespace qb::storage
