/*
 * Saves building and downloading by hard-linking files between the Public, Test and Dev folders of
 * one data tree. channel_client_folders works out all three from the path of one, and the sharing
 * functions walk that list and skip their own folder. Whole prepared folders are adopted under a
 * swap guard, equal prepared files are relinked one by one, and so are a few client binaries. A
 * hard link gives one file's data a second name, so a shared file has to be replaced by renaming
 * another file over its name; writing into it would change the other channel too.
 */
#include "client_install/prepared_sharing/sharing.hpp"

#include <cstring>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "client_install/recipe.hpp"
#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "storage/link_refusal.hpp"
#include "platform/file_io.hpp"

namespace qb::client_install {

namespace {

// The meaningful components of a path: empty and "." components do not count.
std::vector<std::string> components(const fs::path& path) {
  // Compared as text parts, so "runtime/client/" and "runtime/./client" both end in runtime,
  // client.
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string s = platform::path_display(part);
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

bool ends_with_components(const std::vector<std::string>& parts, std::initializer_list<std::string_view> tail) {
  if (parts.size() < tail.size()) return false;
  // Starts at the first part that can belong to the tail: with five parts and a tail of two, parts
  // 3 and 4 are compared. The size test above keeps this subtraction from wrapping around.
  std::size_t i = parts.size() - tail.size();
  for (const std::string_view t : tail) {
    if (parts[i++] != t) return false;
  }
  return true;
}

// Attributes of the path and every ancestor, links not followed: false on a link or on any failure
// other than not found.
bool plain_on_the_way(const fs::path& path) {
  fs::path current = path;
  for (;;) {
    const auto attrs = platform::file_attributes_no_follow(current);
    if (!attrs || attrs->kind == platform::EntryKind::Link) return false;
    fs::path parent = current.parent_path();
    // A relative path ends at an empty parent, an absolute one at a root that is its own parent;
    // without the second test the loop would not end there.
    if (parent.empty() || parent == current) return true;
    current = std::move(parent);
  }
}

// Equal sizes together with every recorded key being found leave no room for an extra file or a
// missing one.
bool same_keys(const PreparedTreeListing& listing, const IntegrityRecord& record) {
  if (listing.size() != record.size()) return false;
  for (const auto& [key, entry] : record) {
    if (!listing.contains(key)) return false;
  }
  return true;
}

void remove_file_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Zero padding keeps the tag at 16 digits for small values too. The byte order of the copy does
// not matter, as the bytes are random.
std::string random_tag() {
  unsigned char bytes[8];
  platform::fill_random(bytes, sizeof bytes);
  std::uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return fmt::format("{:016x}", value);
}

// Matched against the manifest path as a whole, so any other client file is refused by
// link_client_file_from_other_channel.
constexpr std::string_view kSharedClientFiles[] = {"client/quillbrook-game.exe", "client/.quillbrook-overlay-build",
                                                  "client/dxcompiler.dll", "client/vcruntime140.dll",
                                                  "client/vcruntime140_1.dll"};

}  // namespace

// Works on the path text alone and does not ask whether the folders exist. Both
// data/runtime/client and data/runtime/client/test-channel give the base data/runtime/client; a
// path with another ending gives none.
std::optional<ChannelClientFolders> channel_client_folders(const fs::path& folder) {
  const auto parts = components(folder);
  fs::path base;
  if (ends_with_components(parts, {"runtime", "client"})) {
    base = folder;
  } else if (ends_with_components(parts, {"runtime", "client", "test-channel"}) ||
             ends_with_components(parts, {"runtime", "client", "dev-channel"})) {
    base = folder;
    while (!base.empty() && !base.has_filename()) base = base.parent_path();  // trailing separators
    // The loop above matters here: the parent of "client/test-channel/" is "client/test-channel",
    // so a trailing separator would otherwise use up this step.
    base = base.parent_path();
  } else {
    return std::nullopt;
  }
  ChannelClientFolders out;
  out.folders[0] = {base, storage::ReleaseChannel::Public};
  out.folders[1] = {base / "test-channel", storage::ReleaseChannel::Test};
  out.folders[2] = {base / "dev-channel", storage::ReleaseChannel::Dev};
  return out;
}

std::optional<std::string> link_shared_prepared_files(std::string_view record_bytes, const IntegrityRecord& record,
                                                      const fs::path& source, const fs::path& destination) {
  // Remembers the parents already made, so a folder holding many files is created once.
  std::set<fs::path> created;
  for (const auto& [key, entry] : record) {
    const fs::path rel = platform::path_from_utf8(entry.path);
    const fs::path from = source / rel;
    const fs::path to = destination / rel;
    const fs::path parent = to.parent_path();
    if (!created.contains(parent)) {
      if (auto r = create_folder_all(parent); !r) return r.error();
      created.insert(parent);
    }
    // Both names now lead to the same data; nothing is copied.
    if (auto r = platform::create_hard_link(from, to); !r) return r.error();
  }
  // The record is a file of this channel alone: written under a new name and renamed into place.
  const fs::path target = destination / kIntegrityRecordName;
  if (auto r = write_file_atomic(target, record_bytes); !r) return r.error();
  return std::nullopt;
}

// Tries the other channels in turn and returns true only after a commit. The checks that just read
// the other channel come first, so this channel's folder stays untouched until a candidate has
// passed them.
bool adopt_prepared_from_other_channel(const fs::path& folder, std::string_view recipe) {
  const auto channels = channel_client_folders(folder);
  if (!channels) return false;
  for (const auto& other : channels->folders) {
    if (platform::same_path(other.path, folder)) continue;
    const fs::path other_prepared = other.path / kPreparedRelativePath;
    if (!plain_on_the_way(other_prepared)) continue;
    // Public is read with its own key, Test and Dev with the test key.
    const auto other_recipe = channel_recipe(other.path, other.channel != storage::ReleaseChannel::Public);
    if (!other_recipe || *other_recipe != recipe) continue;
    const fs::path record_path = other_prepared / kIntegrityRecordName;
    const auto exists = storage::ensure_not_link(record_path);
    if (!exists || !*exists) continue;
    const auto record_bytes = platform::read_file(record_path);
    if (!record_bytes) continue;
    const auto record = parse_integrity_record(*record_bytes);
    if (!record) continue;
    PreparedTreeListing listing;
    if (!collect_prepared_tree(other_prepared, other_prepared, listing) || !same_keys(listing, *record)) continue;

    auto guard = begin_prepared_swap(folder);
    // This failure concerns the channel's own folder, so trying another source would not help.
    if (!guard) return false;
    // A returned value is an error here. The guard lives inside the loop body, so this continue
    // and the next one roll the swap back before another channel is tried.
    if (link_shared_prepared_files(*record_bytes, *record, other_prepared, guard->prepared())) continue;
    // Checks the files through their new names in this folder, before the recipe is written.
    if (!verify_prepared_resources(folder, true)) continue;
    if (commit_prepared_swap(std::move(*guard), recipe)) return true;
  }
  return false;
}

// Replaces files of the other channels with links to this channel's identical ones, so that equal
// data is stored once. It is best effort: a problem skips a file or a channel and is not reported.
void share_prepared_with_other_channels(const fs::path& folder) {
  const auto channels = channel_client_folders(folder);
  if (!channels) return;
  const fs::path own_prepared = folder / kPreparedRelativePath;
  const auto own_record = read_integrity_record(own_prepared);
  if (!own_record) return;
  for (const auto& other : channels->folders) {
    if (platform::same_path(other.path, folder)) continue;
    const fs::path other_prepared = other.path / kPreparedRelativePath;
    const auto other_record = read_integrity_record(other_prepared);
    if (!other_record) continue;
    PreparedTreeListing listing;
    if (!collect_prepared_tree(other_prepared, other_prepared, listing)) continue;
    const fs::path link = other.path / "prepared" / kResourceLinkName;
    const auto link_exists = storage::ensure_not_link(link);
    if (!link_exists) continue;
    // A leftover from an interrupted run has to go first, because a hard link cannot be created
    // over an existing name.
    if (*link_exists) {
      std::error_code ec;
      fs::remove(link, ec);
      if (ec) continue;
    }
    for (const auto& [key, entry] : *other_record) {
      // Hash and size must agree in both records, and the file must really be present in the other
      // tree.
      const auto mine = own_record->find(key);
      if (mine == own_record->end() || mine->second.sha256 != entry.sha256 || mine->second.size != entry.size ||
          !listing.contains(key)) {
        continue;
      }
      const fs::path own_file = own_prepared / platform::path_from_utf8(mine->second.path);
      const fs::path other_file = other_prepared / platform::path_from_utf8(entry.path);
      const auto own_id = platform::file_identity(own_file);
      const auto other_id = platform::file_identity(other_file);
      // Already one file under two names, so there is nothing to gain from linking again.
      if (own_id && other_id && *own_id == *other_id) continue;
      if (platform::create_hard_link(own_file, link)) {
        const auto checked = storage::ensure_not_link(link);
        if (checked && *checked && file_matches_entry(link, entry)) (void)rename_replacing(link, other_file);
      }
      // Clears the temporary name for the next file; after a successful rename it is already gone
      // and this does nothing.
      remove_file_quietly(link);
    }
  }
}

// False means that the target was not replaced and the file has to come from somewhere else.
bool link_client_file_from_other_channel(const fs::path& folder, const ClientFileEntry& entry) {
  bool shared = false;
  for (const std::string_view path : kSharedClientFiles) {
    if (entry.path == path) shared = true;
  }
  if (!shared) return false;
  const auto channels = channel_client_folders(folder);
  if (!channels) return false;
  const fs::path rel = platform::path_from_utf8(entry.path);
  const fs::path target = folder / rel;
  if (!create_folder_all(target.parent_path())) return false;
  for (const auto& other : channels->folders) {
    if (platform::same_path(other.path, folder)) continue;
    const fs::path source = other.path / rel;
    if (!storage::no_link_on_the_way(source)) continue;
    const auto attrs = platform::file_attributes_no_follow(source);
    // Comparing sizes costs little and spares hashing a file of another release.
    if (!attrs || attrs->kind == platform::EntryKind::Missing || attrs->size != entry.size) continue;
    // The temporary name lies in the target's folder, so the rename stays within one folder, and
    // the random tag keeps two runs from using the same name.
    const fs::path temp = target.parent_path() / (".quillbrook-download-" + random_tag());
    if (!platform::create_hard_link(source, temp)) continue;
    const auto checked = storage::ensure_not_link(temp);
    if (!checked || !*checked) {
      remove_file_quietly(temp);
      continue;
    }
    // Hashes through the new link rather than the source path, so the file that was checked is the
    // one renamed into place.
    if (!file_matches_entry(temp, entry)) {
      remove_file_quietly(temp);
      continue;
    }
    if (rename_replacing(temp, target)) return true;
    remove_file_quietly(temp);
  }
  return false;
}

}  // namespace qb::client_install
