#pragma once
// Prepared-resource integrity: the record the preparation program leaves in prepared/26.3, the listing
// of that folder, the check that the folder holds exactly the recorded files, and a process-wide memo
// of the last good check that lets a light check skip the hashing. Also the one file check of the
// installation, size first, then SHA-256.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "client_install/manifest.hpp"
#include "util/sha.hpp"

namespace qb::client_install {

namespace fs = std::filesystem;

inline constexpr std::string_view kPreparedRelativePath = "prepared/26.3";
inline constexpr std::string_view kIntegrityRecordName = ".quillbrook-integrity.json";
inline constexpr std::string_view kClientDataCacheName = "tessark-data.bin";
inline constexpr std::size_t kMaxIntegrityRecordFiles = 100000;
inline constexpr std::size_t kHashBlockSize = 65536;

// Lower-case hex, two characters a byte.
std::string digest_hex(const Sha256Digest& digest);

// True when the file has exactly the entry's size (checked before any byte is read) and its SHA-256,
// read in 64 KiB blocks, equals the entry's sha256 text byte for byte.
bool file_matches_entry(const fs::path& path, const ClientFileEntry& entry);

// How many files file_matches_entry has started to hash in this process: lets callers and benchmarks
// see that a check did not hash.
std::uint64_t files_hashed_count();

// ASCII-lower-cased path -> entry (path as written, lower-cased sha256, size). Map order is the order
// of the check.
using IntegrityRecord = std::map<std::string, ClientFileEntry>;

std::optional<IntegrityRecord> parse_integrity_record(std::string_view bytes);
std::optional<IntegrityRecord> read_integrity_record(const fs::path& prepared_folder);

struct PreparedFileStamp {
  std::uint64_t size = 0;
  std::int64_t last_write = 0;
  std::int64_t creation = 0;
  bool operator==(const PreparedFileStamp&) const = default;
};
// Relative path ("/"-separated, ASCII-lower-cased, invalid sequences as U+FFFD) -> stamp.
using PreparedTreeListing = std::map<std::string, PreparedFileStamp>;

// Adds every file below `folder` to the listing, keyed relative to `top`. False on a link anywhere, a
// listing failure, a duplicate key, or a folder named like the record or the cache at the top.
bool collect_prepared_tree(const fs::path& top, const fs::path& folder, PreparedTreeListing& listing);

// Whether *channel folder*/prepared/26.3 holds exactly the files of its record with their sizes and
// digests. full = false may reuse the last successful comparison of the same folder, record and listing.
bool verify_prepared_resources(const fs::path& channel_folder, bool full);

// The SHA-256 of the record text of the last successful comparison when it was of this prepared folder.
std::optional<Sha256Digest> verified_record_digest(const fs::path& prepared_folder);

// Empties the memo of the last good check.
void clear_prepared_verification_cache();

// The record's path rules: no ":" or "\", not absolute, non-empty segments that are neither "." nor "..".
bool is_valid_record_path(std::string_view path);

}  // namespace qb::client_install
