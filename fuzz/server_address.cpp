// The game-server address rules: what the player types, or what a settings file carries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/server_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qb::account::normalize_server_address(text);
  return 0;
}
