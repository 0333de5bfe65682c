/*
 * Decides whether the prepared resource folder holds exactly the files named in its integrity
 * record. A check reads the record, walks the folder into a map of path keys and stamps, compares
 * the two key sets and then has the contents hashed in parallel. The record parser and the walk
 * both build ASCII-lower-cased keys, so the two maps can be compared key by key. A successful
 * comparison is kept in one process-wide memo under a mutex; a light check may answer from it, and
 * the digest of the verified record is read from it.
 */
#include "client_install/integrity.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "client_install/parallel_hash.hpp"
#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "storage/link_refusal.hpp"
#include "util/hex.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace qb::client_install {

namespace {

// Relaxed order is enough: the hashing threads only add to it, and no other data is published
// through it.
std::atomic<std::uint64_t> g_files_hashed{0};

// The fields describe one comparison together and are used with the lock held. They count only
// while filled is true: clearing leaves the old record_digest in place, so it must not be read
// without that test.
struct PreparedVerificationCache {
  std::mutex lock;
  bool filled = false;
  fs::path prepared;
  std::string record_bytes;
  Sha256Digest record_digest{};
  PreparedTreeListing listing;
};

PreparedVerificationCache& verification_cache() {
  static PreparedVerificationCache cache;
  return cache;
}

bool is_hex_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Whether a file of this kind is always hashed again: programs, jars and class files.
bool forces_rehash(std::string_view key) {
  if (has_program_extension(key)) return true;
  const auto slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot starts a name, not an extension: ".jar" alone is not forced, while "libs/A.JAR"
  // is.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ascii_iequals(ext, "jar") || ascii_iequals(ext, "class");
}

}  // namespace

std::string digest_hex(const Sha256Digest& digest) { return digest_to_hex(digest); }

bool file_matches_entry(const fs::path& path, const ClientFileEntry& entry) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return false;
  const auto size = file->size();
  if (!size || *size != entry.size) return false;
  // Reached only once the size has matched, so a file of the wrong size is neither read nor
  // counted.
  g_files_hashed.fetch_add(1, std::memory_order_relaxed);
  // One block per thread, reused across calls: hashing allocates nothing per file.
  thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kHashBlockSize]);
  Sha256 hasher;
  for (;;) {
    const auto n = file->read(buffer.get(), kHashBlockSize);
    if (!n) return false;
    if (*n == 0) break;
    hasher.update(buffer.get(), *n);
  }
  const std::string hex = digest_hex(hasher.finish());
  // digest_hex gives lower-case text, so upper-case digits in an entry would never match. The
  // record parser lower-cases them and the manifest check refuses them.
  return hex.size() == entry.sha256.size() && hex == entry.sha256;
}

std::uint64_t files_hashed_count() { return g_files_hashed.load(std::memory_order_relaxed); }

bool is_valid_record_path(std::string_view path) {
  if (path.empty()) return false;
  if (path.find(':') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  // Every system call would stop at a NUL and name another file.
  if (path.find('\0') != std::string_view::npos) return false;
  if (path.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view segment = path.substr(start, end - start);
    // The empty test covers "a//b" and also a trailing slash: for "a/" start becomes 2, the path's
    // size, and the last segment is empty.
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<IntegrityRecord> parse_integrity_record(std::string_view bytes) {
  const auto parsed = read_json(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& doc = *parsed;
  const auto files = doc.find("files");
  if (files == doc.end() || !files->is_array() || files->empty() || files->size() > kMaxIntegrityRecordFiles) {
    return std::nullopt;
  }
  IntegrityRecord record;
  for (const auto& element : *files) {
    if (!element.is_object()) return std::nullopt;
    const auto path = element.find("path");
    if (path == element.end() || !path->is_string()) return std::nullopt;
    const std::string& path_text = path->get_ref<const std::string&>();
    // The walk leaves this file out at the top of the folder, so its entry is dropped here too;
    // otherwise the counts in verify_prepared_resources could not agree. The skip comes before the
    // digest and size are looked at, so this entry may lack them.
    if (ascii_iequals(path_text, kClientDataCacheName)) continue;
    const auto sha = element.find("sha256");
    const auto size = element.find("size");
    if (sha == element.end() || !sha->is_string() || size == element.end()) return std::nullopt;
    const auto size_value = json_unsigned_integer(*size);
    if (!size_value) return std::nullopt;
    if (!is_valid_record_path(path_text)) return std::nullopt;
    const std::string& sha_text = sha->get_ref<const std::string&>();
    if (!is_hex_sha256(sha_text)) return std::nullopt;
    // The key is folded but the entry keeps the path as written, which is used to open the file.
    // "A/x.png" and "a/X.png" share the key "a/x.png", and such a pair rejects the whole record.
    if (!record.try_emplace(ascii_lower(path_text), ClientFileEntry{path_text, ascii_lower(sha_text), *size_value})
             .second) {
      return std::nullopt;
    }
  }
  // A record naming nothing but the skipped cache file ends up here; accepted, it would match an
  // empty folder.
  if (record.empty()) return std::nullopt;
  return record;
}

std::optional<IntegrityRecord> read_integrity_record(const fs::path& prepared_folder) {
  const fs::path record_path = prepared_folder / kIntegrityRecordName;
  if (!storage::no_link_on_the_way(record_path)) return std::nullopt;
  auto bytes = platform::read_file(record_path);
  if (!bytes) return std::nullopt;
  return parse_integrity_record(*bytes);
}

namespace {

// One folder of the listing; `prefix` is the folder's key below the top ("" at the top, else ending
// in "/"), so no key is derived from a whole path again.
bool collect_tree_below(const fs::path& folder, const std::string& prefix, bool at_top, PreparedTreeListing& listing) {
  const auto entries = platform::list_folder_no_follow(folder);
  if (!entries) return false;
  for (const auto& entry : *entries) {
    const auto& attrs = entry.attributes;
    if (attrs.kind == platform::EntryKind::Missing) return false;
    if (attrs.kind == platform::EntryKind::Link) {
      // The refusal is formed for the record of what failed; the check itself answers only false.
      (void)storage::link_refusal_text(folder / entry.name);
      return false;
    }
    const bool is_folder = attrs.kind == platform::EntryKind::Folder;
    // Left out only at the top: a file of the same name deeper down is listed like any other and
    // must be in the record.
    if (at_top && (entry.name == kIntegrityRecordName || entry.name == kClientDataCacheName)) {
      if (is_folder) return false;
      continue;
    }
    std::string key = prefix + ascii_lower(utf8_lossy(entry.name));
    for (char& c : key) {
      if (c == '\\') c = '/';
    }
    if (is_folder) {
      if (!collect_tree_below(folder / entry.name, key + "/", false, listing)) return false;
      continue;
    }
    // Names that fold to one key, such as "A.png" and "a.png" on a case-sensitive file system,
    // fail the walk, since one stamp would hide the other file. Folders add no key, so an empty
    // extra folder goes unnoticed.
    if (!listing.try_emplace(std::move(key), PreparedFileStamp{attrs.size, attrs.last_write, attrs.creation}).second) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool collect_prepared_tree(const fs::path& top, const fs::path& folder, PreparedTreeListing& listing) {
  const bool at_top = platform::same_path(top, folder);
  std::string prefix;
  if (!at_top) {
    // With top "prepared/26.3" and folder "prepared/26.3/Assets/Sounds" the prefix becomes
    // "assets/sounds/", the same form the recursion builds on its way down.
    prefix = ascii_lower(utf8_lossy(folder.lexically_relative(top).generic_string()));
    for (char& c : prefix) {
      if (c == '\\') c = '/';
    }
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  }
  return collect_tree_below(folder, prefix, at_top, listing);
}

bool verify_prepared_resources(const fs::path& channel_folder, bool full) {
  const fs::path prepared = channel_folder / kPreparedRelativePath;
  const fs::path record_path = prepared / kIntegrityRecordName;
  const auto exists = storage::ensure_not_link(record_path);
  if (!exists || !*exists) return false;
  auto record_bytes = platform::read_file(record_path);
  if (!record_bytes) return false;
  PreparedTreeListing listing;
  if (!collect_prepared_tree(prepared, prepared, listing)) return false;

  auto& cache = verification_cache();
  // Held through the hashing below, so a second check waits and can then use the first one's
  // result. The hashing helpers do not take this lock.
  std::lock_guard guard(cache.lock);
  if (!full && cache.filled && platform::same_path(cache.prepared, prepared) && cache.record_bytes == *record_bytes &&
      cache.listing == listing) {
    // Equal stamps do not prove equal contents, so a single program, jar or class file in the
    // listing sends even a light check through the full comparison of every file.
    bool rehash = false;
    for (const auto& [key, stamp] : listing) {
      if (forces_rehash(key)) {
        rehash = true;
        break;
      }
    }
    if (!rehash) return true;
  }

  // Emptied before the comparison, so that any failure from here on leaves no earlier success to
  // be reused.
  cache.filled = false;
  cache.prepared.clear();
  cache.record_bytes.clear();
  cache.listing.clear();

  const auto record = parse_integrity_record(*record_bytes);
  if (!record) return false;
  // Equal counts plus every record key being present make the two key sets equal. A listing of a,
  // b, c against a record of a, b fails on the count; a, c against a, b fails on the missing b.
  if (listing.size() != record->size()) return false;
  for (const auto& [key, entry] : *record) {
    if (!listing.contains(key)) return false;
  }
  std::vector<const ClientFileEntry*> entries;
  entries.reserve(record->size());
  // The pointers refer to entries inside the record map, which must stay alive and unchanged until
  // the check returns.
  for (const auto& [key, entry] : *record) entries.push_back(&entry);
  for (const FileCheck check : check_files_against_entries(prepared, entries, true)) {
    // After the first difference some results stay NotChecked; these count as failure too.
    if (check != FileCheck::Matches) return false;
  }
  // The digest is taken before the text is moved into the memo, and filled is set last, so an
  // exception in between leaves the memo unused.
  cache.record_digest = sha256(*record_bytes);
  cache.prepared = prepared;
  cache.record_bytes = std::move(*record_bytes);
  cache.listing = std::move(listing);
  cache.filled = true;
  return true;
}

std::optional<Sha256Digest> verified_record_digest(const fs::path& prepared_folder) {
  auto& cache = verification_cache();
  std::lock_guard guard(cache.lock);
  // Answers from the memo alone, without looking at the disk; while a comparison is running, the
  // lock makes this call wait for its outcome.
  if (!cache.filled || !platform::same_path(cache.prepared, prepared_folder)) return std::nullopt;
  return cache.record_digest;
}

void clear_prepared_verification_cache() {
  auto& cache = verification_cache();
  std::lock_guard guard(cache.lock);
  cache.filled = false;
  cache.prepared.clear();
  cache.record_bytes.clear();
  cache.listing.clear();
}

}  // namespace qb::client_install
