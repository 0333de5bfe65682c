#pragma once
// The game client's own packed resource cache, prepared/26.3/tessark-data.bin: kept only while it is
// consistent with the integrity record, with tessark-resources.json and with the prepared folder's own
// location; deleted otherwise. The launcher never writes or repairs it.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace qb::client_install {

namespace fs = std::filesystem;

inline constexpr std::string_view kClientDataCacheMagic{"TKDATA\0\0", 8};
inline constexpr std::uint32_t kClientDataCacheVersion = 2;
inline constexpr std::uint64_t kMaxCachePathLength = 65536;
inline constexpr std::uint64_t kMaxCacheResourcesLength = 1048576;
inline constexpr std::uint64_t kMaxCacheNamePoolLength = 16777216;
inline constexpr std::string_view kResourcesIndexName = "tessark-resources.json";

// Nothing, or the text that stops the installation run: the link refusal of the cache path, or
// "Очистка кэша ресурсов Tessark: {error}" when a cache that must go cannot be removed.
Result<void> check_client_data_cache(const fs::path& channel_folder, bool prepared_valid, bool full_check);

// Empties the memo of the last validated cache.
void clear_client_data_cache_memo();

}  // namespace qb::client_install
