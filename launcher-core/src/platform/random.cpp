#include "platform/random.hpp"

#include "platform/platform.hpp"
#include "util/hex.hpp"

namespace qb {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  platform::fill_random(out.data(), out.size());
  return out;
}

std::string random_hex(std::size_t count) { return hex_encode(random_bytes(count)); }

}  // namespace qb
