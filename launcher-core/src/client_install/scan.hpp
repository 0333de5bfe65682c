#pragma once
// What the install finds in a channel folder before it downloads: foreign program files are moved to
// the quarantine, missing or damaged release files are planned, and what interrupted runs left behind is
// purged. Only names of the fixed temporary forms are ever removed.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client_install/manifest.hpp"
#include "util/result.hpp"

namespace qb::client_install {

namespace fs = std::filesystem;

struct DownloadPlan {
  std::vector<const ClientFileEntry*> files;  // still to fetch, manifest order
  std::uint64_t checked_files = 0;
};

// "Не удалось изолировать посторонний файл: {e}"
std::string quarantine_error(std::string_view error);

// "{tag}-{name}.quarantined" with a fresh random 16-digit tag.
std::string quarantine_file_name(std::string_view name);

Result<void> quarantine_foreign_programs(const fs::path& channel_folder, const std::vector<ClientFileEntry>& entries);

DownloadPlan select_files_to_download(const std::vector<ClientFileEntry>& entries, bool prepared_valid,
                                      const fs::path& channel_folder);

// The final component without its last "." and what follows; a name without a dot, one whose only dot
// is its first character, and ".." are their own stem.
std::string_view file_stem(std::string_view path);

// ".quillbrook-part-" + 64 lower-case hex digits + ".bin"
bool is_part_file_name(std::string_view name);

void purge_part_files(const fs::path& folder);
void purge_stale_part_files(const fs::path& folder, std::string_view kept_sha256);
void purge_release_part_files(const fs::path& channel_folder, const std::vector<ClientFileEntry>& entries,
                              bool enabled);
std::set<std::string> collect_release_parent_folders(const std::vector<ClientFileEntry>& entries);
void purge_download_leftovers(const fs::path& folder, const std::set<std::string, std::less<>>& stems);
void purge_download_leftovers_by_folder(const fs::path& channel_folder, const std::vector<ClientFileEntry>& entries);
void remove_stale_pid_temp_files(const fs::path& folder, std::string_view prefix);
void remove_stale_temp_files(const fs::path& public_channel_folder);
void remove_prepare_leftovers(const fs::path& channel_folder);

}  // namespace qb::client_install
