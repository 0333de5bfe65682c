// data-location.json and the settings file: both sit in folders the player (and the game) can write.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "storage/data_root.hpp"
#include "storage/settings.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto root = qb::storage::parse_data_location(bytes)) {
    // A root that holds a NUL would name another folder in every system call.
    if (root->native().find('\0') != std::string::npos) __builtin_trap();
  }
  if (qb::is_valid_utf8(bytes)) {
    for (const bool preview : {false, true}) {
      const auto settings = qb::storage::parse_settings(bytes, preview, 8ull << 30);
      (void)qb::storage::compose_settings(settings);
    }
  }
  return 0;
}
