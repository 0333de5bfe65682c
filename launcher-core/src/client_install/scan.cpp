/*
 * Compares a channel folder with the manifest and tidies it around an install. Program files the
 * manifest does not list are renamed into a quarantine folder, release files are hashed to build
 * the download plan, and temporary files are deleted by the form of their name. The part-file and
 * download purges differ in the folders they visit and the names they accept, and share
 * purge_folder for the deletion itself. Quarantine reports its failures, whereas the purges skip
 * what they cannot remove. Several entry points do nothing to a folder that lacks the player data
 * marker.
 */
#include "client_install/scan.hpp"

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "client_install/download_temp_names.hpp"
#include "client_install/integrity.hpp"
#include "client_install/parallel_hash.hpp"
#include "client_install/prepared_sharing/sharing.hpp"
#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "storage/link_refusal.hpp"
#include "storage/player_data.hpp"
#include "storage/stale_temporaries.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace qb::client_install {

namespace {

constexpr std::string_view kPartPrefix = ".quillbrook-part-";
constexpr std::string_view kDownloadPrefix = ".quillbrook-download-";

// The skeleton every purge shares: links refused on the way, then each plain file whose valid UTF-8
// name the predicate accepts is removed; every failure only skips.
void purge_folder(const fs::path& folder, const std::function<bool(std::string_view)>& matches) {
  if (!storage::no_link_on_the_way(folder)) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // Paths are gathered first, since deleting entries during a listing leaves it unspecified what
  // the iterator still returns. If the listing breaks off, the paths found so far are still
  // removed.
  std::vector<fs::path> victims;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto utf8_name = platform::path_to_utf8(it->path().filename());
    if (!utf8_name || !matches(*utf8_name)) continue;
    std::error_code type_ec;
    // symlink_status describes the entry itself, so a link is recognised as one and left alone
    // instead of being judged by its target.
    const auto status = it->symlink_status(type_ec);
    if (type_ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    victims.push_back(it->path());
  }
  for (const fs::path& path : victims) {
    // Checked again right before deletion, because the entry may have been replaced since it was
    // listed.
    const auto plain = storage::ensure_not_link(path);
    if (!plain || !*plain) continue;
    std::error_code remove_ec;
    fs::remove(path, remove_ec);
  }
}

bool is_download_temp_name(std::string_view name) {
  return name.size() > kDownloadPrefix.size() && name.starts_with(kDownloadPrefix) &&
         is_download_temp_suffix(name.substr(kDownloadPrefix.size()));
}

bool is_named_download_temp(std::string_view name, const std::set<std::string, std::less<>>& stems) {
  // The last marker is taken, so a stem that itself contains ".download-" stays whole:
  // "a.download-b.download-x" has the stem "a.download-b".
  const auto pos = name.rfind(".download-");
  if (pos == std::string_view::npos) return false;
  const std::string_view stem = name.substr(0, pos);
  return stems.contains(stem) && parse_download_temp_name(stem, name);
}

// "support/exporters/a.jar" gives "support/exporters"; a path without a slash gives an empty text,
// which callers join to the channel folder to mean the folder itself.
std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

}  // namespace

std::string quarantine_error(std::string_view error) {
  return fmt::format("Не удалось изолировать посторонний файл: {}", error);
}

std::string quarantine_file_name(std::string_view name) {
  std::uint64_t value = 0;
  unsigned char bytes[8];
  platform::fill_random(bytes, sizeof bytes);
  std::memcpy(&value, bytes, sizeof value);
  // The tag is zero-padded to 16 hex digits, so a value of 42 gives
  // "000000000000002a-name.quarantined". It keeps two files of the same name apart, which matters
  // because the move replaces an existing target. The added ending also means the file no longer
  // carries its program extension last.
  return fmt::format("{:016x}-{}.quarantined", value, name);
}

// Works in two stages: links are refused on every path the manifest names before anything is
// moved, then the direct children of "client" and "support" are examined. Subfolders are not
// searched. A failure part way through leaves the files already moved in the quarantine.
Result<void> quarantine_foreign_programs(const fs::path& folder, const std::vector<ClientFileEntry>& entries) {
  for (const fs::path& path : {folder, folder / "prepared", folder / kPreparedRelativePath}) {
    if (auto r = storage::ensure_not_link(path); !r) return fail(r.error());
  }
  for (const auto& entry : entries) {
    std::string_view rel = entry.path;
    // Checks the entry and then each folder above it: for "support/exporters/a.jar" that is the
    // file, "support/exporters" and "support". The empty parent ends the walk, the channel folder
    // having been checked above.
    for (;;) {
      if (auto r = storage::ensure_not_link(folder / platform::path_from_utf8(rel)); !r) return fail(r.error());
      rel = parent_of(rel);
      if (rel.empty()) break;
    }
  }
  // Without the marker nothing is moved and the call succeeds, but a link found above has already
  // made it fail.
  if (!storage::has_player_data_marker(folder)) return {};

  std::unordered_set<std::string> manifest_paths;
  // Both sides of the comparison are lower-cased, because Windows treats names differing only in
  // case as the same file; otherwise a listed program could be taken for a foreign one.
  for (const auto& entry : entries) manifest_paths.insert(ascii_lower(entry.path));

  for (const std::string_view sub : {std::string_view("client"), std::string_view("support")}) {
    const fs::path dir = folder / sub;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      // A folder that does not exist yet holds nothing foreign; any other error stops the run.
      if (ec == std::errc::no_such_file_or_directory) continue;
      return fail(io_error_text(ec));
    }
    // The names are gathered first: the moves below change the folder being listed.
    std::vector<fs::directory_entry> listed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail(io_error_text(ec));
      listed.push_back(*it);
    }
    for (const auto& item : listed) {
      const std::string name = platform::path_display(item.path().filename());
      if (!has_program_extension(name)) continue;
      if (manifest_paths.contains(ascii_lower(std::string(sub) + "/" + name))) continue;
      std::error_code type_ec;
      const auto status = item.symlink_status(type_ec);
      if (type_ec) return fail(io_error_text(type_ec));
      if (fs::is_directory(status)) continue;

      const fs::path quarantine = folder / "quarantine";
      // Checked before each move, so that a link in place of the quarantine folder cannot carry
      // files out of the channel folder. The folder is created once there is something to put in
      // it.
      if (auto r = storage::ensure_not_link(quarantine); !r) return fail(r.error());
      if (auto r = create_folder_all(quarantine); !r) return fail(r.error());
      const fs::path target = quarantine / platform::path_from_utf8(quarantine_file_name(name));
      if (auto r = rename_replacing(item.path(), target); !r) return fail(quarantine_error(r.error()));
    }
  }
  return {};
}

// The plan holds pointers into entries, so that vector must outlive the plan and must not be
// changed while the plan is in use. With five entries, two skipped as exporter inputs, one
// matching, one linked from another channel and one missing, checked_files is 3 and files holds
// one pointer.
DownloadPlan select_files_to_download(const std::vector<ClientFileEntry>& entries, bool prepared_valid,
                                      const fs::path& folder) {
  DownloadPlan plan;
  std::vector<const ClientFileEntry*> examined;
  for (const auto& entry : entries) {
    // With a valid prepared result the exporter files are neither hashed nor fetched, even if they
    // are missing, and they do not count as checked.
    if (prepared_valid &&
        (entry.path == "support/exporter-sources.zip" || entry.path.starts_with("support/exporters/"))) {
      continue;
    }
    examined.push_back(&entry);
  }
  // Every file is hashed, so they are hashed side by side; what follows a mismatch keeps its order.
  const auto checks = check_files_against_entries(folder, examined, false);
  for (std::size_t i = 0; i < examined.size(); ++i) {
    ++plan.checked_files;
    if (checks[i] == FileCheck::Matches) continue;
    // A file that fails the check is first sought in another channel; it is planned for download
    // if no link could be made.
    if (link_client_file_from_other_channel(folder, *examined[i])) continue;
    plan.files.push_back(examined[i]);
  }
  return plan;
}

std::string_view file_stem(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Without this case the last dot, at index 1, would cut ".." down to ".".
  if (name == "..") return name;
  const auto dot = name.rfind('.');
  // "client-26.3.jar" gives "client-26.3", as just the last dot counts, and ".local" stays whole
  // because its dot comes first.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool is_part_file_name(std::string_view name) {
  // The exact length, 17 + 64 + 4 = 85 characters, is settled first, so the digits cut out below
  // always number 64. Upper-case hex is refused.
  if (name.size() != kPartPrefix.size() + 64 + 4 || !name.starts_with(kPartPrefix) || !name.ends_with(".bin")) {
    return false;
  }
  for (const char c : name.substr(kPartPrefix.size(), 64)) {
    if (!is_lower_hex_digit(c)) return false;
  }
  return true;
}

void purge_part_files(const fs::path& folder) { purge_folder(folder, is_part_file_name); }

void purge_stale_part_files(const fs::path& folder, std::string_view kept_sha256) {
  purge_folder(folder, [&](std::string_view name) {
    // The form is tested first, which guarantees that the 64 digits are there to compare. If
    // kept_sha256 equals none of them, every part file in the folder goes.
    return is_part_file_name(name) && name.substr(kPartPrefix.size(), 64) != kept_sha256;
  });
}

std::set<std::string> collect_release_parent_folders(const std::vector<ClientFileEntry>& entries) {
  std::set<std::string> out;
  for (const auto& entry : entries) out.emplace(parent_of(entry.path));
  // The folders of the required files are added even when the manifest names nothing in them, so
  // their leftovers are found too. The set visits each folder once.
  for (const std::string_view path : kRequiredReleaseFiles) out.emplace(parent_of(path));
  return out;
}

void purge_release_part_files(const fs::path& folder, const std::vector<ClientFileEntry>& entries, bool enabled) {
  if (!enabled || !storage::has_player_data_marker(folder)) return;
  for (const std::string& parent : collect_release_parent_folders(entries)) {
    purge_part_files(folder / platform::path_from_utf8(parent));
  }
}

void purge_download_leftovers(const fs::path& folder, const std::set<std::string, std::less<>>& stems) {
  purge_folder(folder, [&](std::string_view name) {
    return is_download_temp_name(name) || is_named_download_temp(name, stems);
  });
}

void purge_download_leftovers_by_folder(const fs::path& folder, const std::vector<ClientFileEntry>& entries) {
  if (!storage::has_player_data_marker(folder)) return;
  // Stems are grouped by folder, so a temporary name built on a stem is removed only where the
  // manifest places a file with that stem.
  std::map<std::string, std::set<std::string, std::less<>>> by_parent;
  for (const auto& entry : entries) {
    by_parent[std::string(parent_of(entry.path))].emplace(file_stem(entry.path));
  }
  for (const auto& [parent, stems] : by_parent) {
    purge_download_leftovers(folder / platform::path_from_utf8(parent), stems);
  }
}

void remove_stale_pid_temp_files(const fs::path& folder, std::string_view prefix) {
  storage::remove_stale_temporaries(folder, std::array{storage::TemporaryForm{prefix}});
}

// Takes its stems from the fixed release paths, so it needs no manifest. The process-stamped
// temporaries are then cleared, each prefix in the one folder named for it.
void remove_stale_temp_files(const fs::path& folder) {
  if (!storage::has_player_data_marker(folder)) return;
  std::map<std::string, std::set<std::string, std::less<>>> by_parent;
  for (const std::string_view path : kReleaseFixedPaths) {
    by_parent[std::string(parent_of(path))].emplace(file_stem(path));
  }
  for (const auto& [parent, stems] : by_parent) purge_download_leftovers(folder / parent, stems);
  remove_stale_pid_temp_files(folder, "playtime-");
  remove_stale_pid_temp_files(folder / "profile/game", "options-quillbrook-");
  remove_stale_pid_temp_files(folder / "profile/game", "graphics-quillbrook-");
  remove_stale_pid_temp_files(folder / kPreparedRelativePath, "tessark-data.bin.");
}

// Deletes the listed files and folder trees outright, whatever they contain. Each target is judged
// alone, so a refused one does not stop the rest.
void remove_prepare_leftovers(const fs::path& folder) {
  static constexpr std::string_view kTargets[] = {
      "support/client-26.3.jar", "support/server-26.3.jar", "support/exporter-sources.zip",
      "support/26.3-pinned.json", "support/libraries",      "support/assets",
      "support/java",             "support/.local",         "support/mods",
      "support/exporters",        "logs/prepare-export.log"};
  for (const std::string_view target : kTargets) {
    const fs::path path = folder / target;
    bool refused = false;
    bool is_folder = false;
    fs::path current = path;
    // Climbs from the target through the channel folder up to the file system root. A link or an
    // unreadable entry at any level refuses the target, and so does a target that does not exist.
    // A link above the channel folder therefore refuses all of them.
    for (;;) {
      const auto attrs = platform::file_attributes_no_follow(current);
      if (!attrs || attrs->kind == platform::EntryKind::Link) {
        refused = true;
        break;
      }
      // The kind is taken on the first round, from the target itself; later rounds look at its
      // parents.
      if (current == path) is_folder = attrs->kind == platform::EntryKind::Folder;
      fs::path parent = current.parent_path();
      // A relative path ends with an empty parent and an absolute one with a root that is its own
      // parent; without both tests the loop would not end.
      if (parent.empty() || parent == current) break;
      current = std::move(parent);
    }
    if (refused) continue;
    if (is_folder) {
      (void)platform::remove_tree_no_follow(path);
    } else {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
}

}  // namespace qb::client_install
