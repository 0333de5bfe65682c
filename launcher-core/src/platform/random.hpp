#pragma once
#include <cstddef>
#include <string>

namespace qb {

// Bytes from the operating system's generator.
std::string random_bytes(std::size_t count);

// Lower-case hex of `count` random bytes (2 * count digits).
std::string random_hex(std::size_t count);

}  // namespace qb
