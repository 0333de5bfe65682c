/*
 * Tells whether a prepared folder was built from the current release inputs, and swaps in a new
 * one with a way back. A recipe is a hash over the paths and hashes of the files that feed the
 * preparation; it is kept in a small file beside the prepared folder, or worked out again from the
 * saved manifest when that file gives no line. A swap runs in the order begin, build, commit:
 * begin moves the old folder to the previous name, the caller fills the prepared name, and commit
 * writes the recipe before it deletes the previous folder. The guard carries this state between
 * the steps.
 */
#include "client_install/recipe.hpp"

#include <algorithm>

#include "client_install/integrity.hpp"
#include "client_install/release_source.hpp"
#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/link_refusal.hpp"
#include "storage/settings.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::client_install {

namespace {

fs::path recipe_path(const fs::path& folder) { return folder / "prepared" / kRecipeFileName; }
fs::path recipe_temp_path(const fs::path& folder) { return folder / "prepared" / kRecipeTempName; }

// None when the folder cannot be resolved, for example because it does not exist.
std::optional<std::string> canonical_folder_text(const fs::path& folder) {
  auto canonical = platform::canonical_path(folder);
  if (!canonical) return std::nullopt;
  return platform::path_display(*canonical);
}

// Removes the folder when it passes the link refusal and exists; every error ignored.
void remove_if_plain(const fs::path& path) {
  const auto exists = storage::ensure_not_link(path);
  if (exists && *exists) (void)platform::remove_tree_no_follow(path);
}

}  // namespace

// The pointers lead into entries, which must outlive the result and must not be changed while it
// is in use.
std::vector<const ClientFileEntry*> select_recipe_files(const std::vector<ClientFileEntry>& entries) {
  std::vector<const ClientFileEntry*> out;
  for (const auto& entry : entries) {
    if (entry.path.starts_with("support/exporters/") || entry.path == "support/research-lock.json" ||
        entry.path == "support/exporter-sources.zip" || entry.path == "support/tessark-prepare.exe") {
      out.push_back(&entry);
    }
  }
  return out;
}

ResourceRecipe compute_resource_recipe(const std::vector<ClientFileEntry>& entries) {
  auto selected = select_recipe_files(entries);
  // Sorting by path makes the recipe independent of the order in the manifest.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const ClientFileEntry* a, const ClientFileEntry* b) { return a->path < b->path; });
  Sha256 hasher;
  hasher.update(kRecipeHeader);
  for (const ClientFileEntry* entry : selected) {
    hasher.update(entry->path);
    // The zero byte marks where the path ends: without it "ab" followed by "c" would hash the same
    // as "a" followed by "bc". The length is given because a plain literal would be taken as
    // empty.
    hasher.update(std::string_view("\0", 1));
    hasher.update(entry->sha256);
  }
  return digest_hex(hasher.finish());
}

// Compares the whole file, recipe and canonical folder path, so a prepared folder that was moved
// or copied elsewhere does not match even if its recipe line is right.
bool recipe_file_matches(const fs::path& folder, std::string_view recipe) {
  const fs::path path = recipe_path(folder);
  const auto exists = storage::ensure_not_link(path);
  if (!exists || !*exists) return false;
  const auto text = platform::read_file(path);
  if (!text) return false;
  const auto canonical = canonical_folder_text(folder);
  if (!canonical) return false;
  return *text == std::string(recipe) + "\n" + *canonical;
}

std::optional<std::string> read_recipe_line(const fs::path& folder) {
  const fs::path path = recipe_path(folder);
  const auto exists = storage::ensure_not_link(path);
  if (!exists || !*exists) return std::nullopt;
  auto text = platform::read_file(path);
  // Read as text: a file that is not UTF-8 gives no line.
  if (!text || text->empty() || !is_valid_utf8(*text)) return std::nullopt;
  std::string line = text->substr(0, text->find('\n'));
  // A carriage return is dropped only when a line feed followed it: "abc\r\nfolder" gives "abc",
  // while a file holding just "abc\r" keeps it.
  if (line.size() < text->size() && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The recipe line wins; the saved manifest is consulted only when there is none, and any failure
// on that way gives none.
std::optional<ResourceRecipe> channel_recipe(const fs::path& folder, bool uses_test_key) {
  if (auto line = read_recipe_line(folder)) return line;
  const fs::path saved = folder / kSavedManifestName;
  const auto attrs = platform::file_attributes_no_follow(saved);
  if (!attrs || attrs->kind == platform::EntryKind::Missing || attrs->kind == platform::EntryKind::Link) {
    return std::nullopt;
  }
  // A file of exactly 262144 bytes is still accepted, one byte more is not.
  if (attrs->size > kMaxSavedManifestSize) return std::nullopt;
  // The cap is on the read itself: the file may grow after its size was looked at.
  const auto bytes = platform::read_file(saved, kMaxSavedManifestSize);
  if (!bytes) return std::nullopt;
  const auto key = channel_public_key(uses_test_key);
  if (!key) return std::nullopt;
  const auto manifest = parse_client_manifest(*bytes, *key);
  if (!manifest) return std::nullopt;
  return compute_resource_recipe(manifest->files);
}

// An existing recipe file decides alone, and an unreadable one counts as not current. The saved
// manifest is asked only when the file is missing.
bool recipe_is_current(const fs::path& folder, bool not_public, std::string_view recipe) {
  const auto exists = storage::ensure_not_link(recipe_path(folder));
  if (!exists) return false;
  if (*exists) {
    const auto line = read_recipe_line(folder);
    return line && *line == recipe;
  }
  const auto computed = channel_recipe(folder, not_public);
  // With neither a recipe file nor a usable manifest there is nothing to compare, and the folder
  // counts as current.
  if (!computed) return true;
  return *computed == recipe;
}

std::optional<std::string> write_recipe_file(const fs::path& folder, std::string_view recipe) {
  // Nothing is written when the file already says the same, so repeated calls leave the disk
  // alone.
  if (recipe_file_matches(folder, recipe)) return std::nullopt;
  const fs::path path = recipe_path(folder);
  const fs::path temp = recipe_temp_path(folder);
  // Both names are checked before writing, since the temporary one is written first and then takes
  // the place of the other.
  if (auto r = storage::ensure_not_link(path); !r) return r.error();
  if (auto r = storage::ensure_not_link(temp); !r) return r.error();
  const auto canonical = platform::canonical_path(folder);
  if (!canonical) return canonical.error();
  // A new file, never a write into an existing one: a name in prepared/ may share its data with
  // another channel through a hard link.
  const std::string text = std::string(recipe) + "\n" + platform::path_display(*canonical);
  if (auto r = write_file_atomic(path, text, temp); !r) return r.error();
  return std::nullopt;
}

Result<void> finish_prepared_recipe(const fs::path& folder, std::string_view recipe) {
  if (auto error = write_recipe_file(folder, recipe)) return fail(std::move(*error));
  // Reached only once the recipe is on disk. A previous folder left behind would make the next
  // begin_prepared_swap take it for the backup and delete the valid prepared folder as half-built.
  remove_if_plain(folder / kPreviousPreparedRelativePath);
  return {};
}

// Only works out the two paths; the disk is first touched in begin_prepared_swap.
PreparedSwapGuard::PreparedSwapGuard(const fs::path& channel_folder)
    : channel_folder_(channel_folder),
      prepared_(channel_folder / kPreparedRelativePath),
      previous_(channel_folder / kPreviousPreparedRelativePath) {}

// Written by hand because a defaulted move would leave the source active, and its destructor would
// then roll back a swap that now belongs to this guard.
PreparedSwapGuard::PreparedSwapGuard(PreparedSwapGuard&& other) noexcept
    : channel_folder_(std::move(other.channel_folder_)),
      prepared_(std::move(other.prepared_)),
      previous_(std::move(other.previous_)),
      committed_(other.committed_),
      active_(other.active_) {
  other.active_ = false;
}

PreparedSwapGuard& PreparedSwapGuard::operator=(PreparedSwapGuard&& other) noexcept {
  if (this != &other) {
    // The swap held so far is undone before its paths are overwritten, as nothing else remembers
    // them.
    if (active_ && !committed_) rollback_prepared_swap(*this);
    channel_folder_ = std::move(other.channel_folder_);
    prepared_ = std::move(other.prepared_);
    previous_ = std::move(other.previous_);
    committed_ = other.committed_;
    active_ = other.active_;
    other.active_ = false;
  }
  return *this;
}

PreparedSwapGuard::~PreparedSwapGuard() {
  if (active_ && !committed_) rollback_prepared_swap(*this);
}

// Leaves the prepared name free and the old folder, if there was one, under the previous name. It
// does not create a new prepared folder; that is up to the caller.
Result<PreparedSwapGuard> begin_prepared_swap(const fs::path& folder) {
  PreparedSwapGuard guard(folder);
  // Until the swap has begun there is nothing to roll back.
  guard.active_ = false;
  const auto prepared_exists = storage::ensure_not_link(guard.prepared_);
  if (!prepared_exists) return fail(prepared_exists.error());
  const auto previous_exists = storage::ensure_not_link(guard.previous_);
  if (!previous_exists) return fail(previous_exists.error());
  if (*previous_exists) {
    // A previous folder left by an interrupted run is the backup; the half-built one goes.
    const auto again = storage::ensure_not_link(guard.prepared_);
    if (!again) return fail(again.error());
    if (*again) {
      if (auto r = platform::remove_tree_no_follow(guard.prepared_); !r) return fail(r.error());
    }
  } else if (*prepared_exists) {
    // The usual case: the current folder becomes the backup by a rename, without copying.
    if (auto r = rename_replacing(guard.prepared_, guard.previous_); !r) return fail(r.error());
  }
  // From here on, dropping the guard deletes what was built. If no folder existed before, there is
  // no backup to put back and the deletion is all that happens.
  guard.active_ = true;
  return guard;
}

Result<void> commit_prepared_swap(PreparedSwapGuard&& guard, std::string_view recipe) {
  // Taking the guard over means the caller's one is inactive whatever happens, and a failed recipe
  // write rolls back when this local is dropped.
  PreparedSwapGuard owned(std::move(guard));
  if (auto error = write_recipe_file(owned.channel_folder_, recipe)) return fail(std::move(*error));
  // Set before the backup is deleted, so that the destructor cannot remove the new folder once the
  // old one is gone.
  owned.committed_ = true;
  remove_if_plain(owned.previous_);
  return {};
}

// Has no way to report a failure. When it stops early, the previous folder stays where it is, and
// the next begin_prepared_swap picks it up as the backup.
void rollback_prepared_swap(PreparedSwapGuard& guard) {
  const auto exists = storage::ensure_not_link(guard.prepared());
  if (!exists) return;
  // The rename below needs the prepared name to be free, so a folder that cannot be removed ends
  // the rollback.
  if (*exists && !platform::remove_tree_no_follow(guard.prepared())) return;
  const auto attrs = platform::file_attributes_no_follow(guard.previous());
  if (!attrs) return;
  if (attrs->kind == platform::EntryKind::Link) {
    (void)storage::link_refusal_text(guard.previous());
    return;
  }
  // A missing backup ends here too: there was no prepared folder when the swap began.
  if (attrs->kind != platform::EntryKind::Folder) return;
  (void)rename_replacing(guard.previous(), guard.prepared());
}

// A quick look for two files of the saved channel, without hashing them or comparing recipes. An
// error while looking counts as a missing file, because this form of exists then returns false.
std::string client_readiness_text() {
  const fs::path root = storage::resolve_data_root();
  const storage::LauncherSettings settings = storage::read_settings(root);
  const fs::path folder = storage::channel_folder(root, settings.release_channel);
  std::error_code ec;
  const bool game = fs::exists(folder / "client/quillbrook-game.exe", ec);
  const bool resources = fs::exists(folder / "prepared/26.3/tessark-resources.json", ec);
  return game && resources ? "Готово к запуску" : "При запуске подготовим файлы игры";
}

}  // namespace qb::client_install
