/*
 * Decides whether the packed resource cache may stay and deletes it when it may not. A full
 * validation reads the file once from front to back and compares it with the integrity record, the
 * resources index and the folder's location; the reader only moves forward, so the reads must
 * follow the file's layout. A successful run stores a key in a process-wide memo, and a later
 * quick check with an equal key skips the validation.
 */
#include "client_install/cache_check.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_install/integrity.hpp"
#include "client_install/manifest.hpp"
#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "storage/link_refusal.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/sha.hpp"
#include "util/utf8.hpp"

namespace qb::client_install {

namespace {

// Identifies one state of the cache file together with the record it was checked against. A
// difference in any field makes a quick check validate again.
struct ClientDataCacheKey {
  fs::path path;
  Sha256Digest record_digest{};
  std::uint64_t size = 0;
  std::int64_t last_write = 0;
  std::int64_t creation = 0;
  bool operator==(const ClientDataCacheKey&) const = default;
};

// Holds a single result, so validating another channel's cache replaces it. `last` is touched only
// under `lock`.
struct ClientDataCacheMemo {
  std::mutex lock;
  // Empty at start; after a validation it holds that run's key, which may itself be none.
  std::optional<std::optional<ClientDataCacheKey>> last;
};

ClientDataCacheMemo& memo() {
  static ClientDataCacheMemo m;
  return m;
}

constexpr std::size_t kReadBufferSize = 262144;

// 13 becomes 20 / 8 * 8 = 16, while 16 and 0 stay as they are. Lengths are capped before they get
// here, so the addition cannot wrap.
std::uint64_t round_up8(std::uint64_t n) { return (n + 7) / 8 * 8; }

// Built byte by byte, so neither the pointer's alignment nor the machine's byte order matters.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// Sequential reads through one 256 KiB buffer.
class BufferedReader {
 public:
  // Keeps a reference: the file must outlive the reader.
  explicit BufferedReader(platform::ReadOnlyFile& file) : file_(file), buffer_(new unsigned char[kReadBufferSize]) {}

  // Exactly n bytes into out; false on a read error or early end.
  bool read(unsigned char* out, std::size_t n) {
    while (n > 0) {
      if (pos_ == end_ && !refill()) return false;
      const std::size_t take = std::min(n, end_ - pos_);
      std::memcpy(out, buffer_.get() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
    return true;
  }

  // Hashes the next n bytes in pieces of at most 64 KiB.
  bool hash(std::uint64_t n, Sha256& hasher) {
    while (n > 0) {
      if (pos_ == end_ && !refill()) return false;
      // The buffer is not empty here, so each round makes progress. An entry larger than the
      // buffer is hashed without ever being in memory whole.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>({n, end_ - pos_, kHashBlockSize}));
      hasher.update(buffer_.get() + pos_, take);
      pos_ += take;
      n -= take;
    }
    return true;
  }

 private:
  bool refill() {
    // A read may bring less than asked, so `end_` takes the real count. Zero bytes is a failure,
    // because refill runs only while bytes are still owed.
    const auto n = file_.read(buffer_.get(), kReadBufferSize);
    if (!n || *n == 0) return false;
    pos_ = 0;
    end_ = *n;
    return true;
  }

  platform::ReadOnlyFile& file_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

bool has_allowed_prefix(std::string_view name) {
  return (name.starts_with("assets/") || name.starts_with("data/") || name.starts_with("worldgen/structure/")) &&
         !name.ends_with(".ogg");
}

// The full validation of the cache file against the record, the resources index and the folder.
bool cache_is_consistent(const fs::path& cache_path, const fs::path& prepared) {
  auto file = platform::ReadOnlyFile::open(cache_path);
  if (!file) return false;
  const auto file_size = file->size();
  if (!file_size) return false;

  const auto record_bytes = platform::read_file(prepared / kIntegrityRecordName);
  if (!record_bytes) return false;
  const auto parsed = read_json(*record_bytes);
  if (!parsed || !parsed->is_object()) return false;
  const nlohmann::json& record = *parsed;
  const auto files = record.find("files");
  if (files == record.end() || !files->is_array()) return false;
  const auto lookup = index_files_by_path(*files);

  BufferedReader reader(*file);
  // 8 bytes of magic, 4 of version, 4 of entry count and three 8-byte lengths make 40.
  unsigned char header[40];
  if (!reader.read(header, sizeof header)) return false;
  if (std::memcmp(header, kClientDataCacheMagic.data(), 8) != 0) return false;
  if (le32(header + 8) != kClientDataCacheVersion) return false;
  const std::uint32_t count = le32(header + 12);
  // Names must be distinct and all in the record, so a larger count could never pass; refusing it
  // here also bounds the table's allocation.
  if (count < 1 || count > files->size()) return false;
  const std::uint64_t path_len = le64(header + 16);
  const std::uint64_t resources_len = le64(header + 24);
  const std::uint64_t pool_len = le64(header + 32);
  // These caps must come before the sums and allocations below, which rely on the lengths being
  // small.
  if (path_len > kMaxCachePathLength || resources_len > kMaxCacheResourcesLength ||
      pool_len > kMaxCacheNamePoolLength) {
    return false;
  }
  // With a path of 13 bytes, resources of 100, 2 entries and a pool of 30: 40 + 16 + 104 + 48 + 32
  // = 240.
  const std::uint64_t data_start =
      40 + round_up8(path_len) + round_up8(resources_len) + 24ULL * count + round_up8(pool_len);
  if (*file_size < data_start) return false;

  // Read with its padding, so that the reader then stands at the next section.
  std::vector<unsigned char> area(static_cast<std::size_t>(round_up8(path_len)));
  if (!reader.read(area.data(), area.size())) return false;
  const auto canonical = platform::canonical_path(prepared);
  if (!canonical) return false;
  const std::string canonical_text = platform::path_display(*canonical);
  // Ties the cache to its place: after the prepared folder is moved or copied elsewhere, the
  // stored path no longer matches.
  if (canonical_text.size() != path_len || std::memcmp(area.data(), canonical_text.data(), path_len) != 0) {
    return false;
  }

  area.resize(static_cast<std::size_t>(round_up8(resources_len)));
  if (!reader.read(area.data(), area.size())) return false;
  const auto resources = platform::read_file(prepared / kResourcesIndexName);
  if (!resources || resources->size() != resources_len ||
      std::memcmp(area.data(), resources->data(), resources_len) != 0) {
    return false;
  }

  std::vector<unsigned char> table(24ULL * count);
  if (!reader.read(table.data(), table.size())) return false;
  std::vector<unsigned char> pool(static_cast<std::size_t>(round_up8(pool_len)));
  if (!reader.read(pool.data(), pool.size())) return false;

  // Views into `pool`, which must not be resized during the loop.
  std::string_view previous;
  std::uint64_t expected = data_start;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = table.data() + 24ULL * i;
    const std::uint64_t name_offset = le32(e);
    const std::uint64_t name_length = le32(e + 4);
    const std::uint64_t data_offset = le64(e + 8);
    const std::uint64_t data_length = le64(e + 16);
    // Both values are 32-bit numbers held in 64 bits, so this sum cannot wrap; the 64-bit pair
    // below needs its own wrap test.
    if (name_offset + name_length > pool_len) return false;
    const std::string_view name(reinterpret_cast<const char*>(pool.data()) + name_offset, name_length);
    if (!is_valid_utf8(name)) return false;
    if (data_offset + data_length < data_offset || data_offset + data_length > *file_size) return false;
    // Entries must adjoin: after one at 240 with length 10, the next starts at 250. The hashing
    // depends on this, since it reads from where the reader stands, not from the offset.
    if (data_offset != expected) return false;
    // Strictly ascending, which also refuses duplicates.
    if (i > 0 && !(name > previous)) return false;
    const auto found = lookup.find(name);
    if (found == lookup.end() || found->second.size != data_length) return false;
    if (!has_allowed_prefix(name)) return false;
    Sha256 hasher;
    if (!reader.hash(data_length, hasher)) return false;
    // Compared as text: the record's digest must be the lower-case digest exactly.
    if (digest_hex(hasher.finish()) != found->second.sha256) return false;
    previous = name;
    expected = data_offset + data_length;
  }
  return true;
}

}  // namespace

Result<void> check_client_data_cache(const fs::path& channel_folder, bool prepared_valid, bool full_check) {
  const fs::path prepared = channel_folder / kPreparedRelativePath;
  const fs::path cache = prepared / kClientDataCacheName;
  const auto exists = storage::ensure_not_link(cache);
  if (!exists) return fail(exists.error());
  if (!*exists) return {};

  // Taken before the contents are read, so a later change to the file's size or times gives a
  // different key. Without a verified record there is no key and no shortcut.
  std::optional<ClientDataCacheKey> key;
  if (const auto attrs = platform::file_attributes_no_follow(cache);
      attrs && attrs->kind != platform::EntryKind::Link && attrs->kind != platform::EntryKind::Missing) {
    if (const auto digest = verified_record_digest(prepared)) {
      key = ClientDataCacheKey{cache, *digest, attrs->size, attrs->last_write, attrs->creation};
    }
  }

  bool keep = false;
  if (prepared_valid) {
    if (!full_check && key) {
      std::lock_guard guard(memo().lock);
      // The outer optional says whether a result is held, the inner one whether that run had a
      // key; both are needed for a match.
      if (memo().last && *memo().last && **memo().last == *key) return {};
    }
    // Runs without the lock, as it may read the whole file. When the prepared folder is not valid,
    // it is skipped and the cache is removed unread.
    keep = cache_is_consistent(cache, prepared);
  }
  if (keep) {
    std::lock_guard guard(memo().lock);
    memo().last = key;
    return {};
  }
  {
    // Emptied before the removal, so if that fails, the next check cannot take the shortcut.
    std::lock_guard guard(memo().lock);
    memo().last.reset();
  }
  std::error_code ec;
  // A file that has vanished meanwhile is no error: remove then returns false and leaves `ec`
  // clear.
  fs::remove(cache, ec);
  if (ec) return fail(error_with_context("Очистка кэша ресурсов Tessark", io_error_text(ec)));
  return {};
}

// Leaves the file alone; the next check of a valid prepared folder validates in full.
void clear_client_data_cache_memo() {
  std::lock_guard guard(memo().lock);
  memo().last.reset();
}

}  // namespace qb::client_install
