#pragma once
// Checks many release or prepared files against their entries at once, on every core the blocking
// pool has: each running check hashes one file with its own 64 KiB buffer, and the results come back
// in the order of the entries, as if the files had been checked one after another.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "client_install/manifest.hpp"

namespace qb::client_install {

namespace fs = std::filesystem;

enum class FileCheck : std::uint8_t {
  NotChecked,  // left out because an earlier check already failed (only when asked to stop)
  Matches,
  Differs,
};

// file_matches_entry(base / entry.path, entry) for every entry, at most blocking_pool_threads() files
// at a time. The calling thread hashes too and returns once every started check has ended, so the call
// also completes when the pool is busy or gone (a forked child has no pool threads). The largest files
// start first, so one big file does not finish alone at the end. With stop_at_first_difference, no
// further check starts once one file differs; the ones already running finish.
std::vector<FileCheck> check_files_against_entries(const fs::path& base,
                                                   const std::vector<const ClientFileEntry*>& entries,
                                                   bool stop_at_first_difference);

}  // namespace qb::client_install
