/*
 * Reads the system clock as an unsigned count since 1970, in seconds or nanoseconds, or as text.
 */
#include "util/clock.hpp"

namespace qb {

std::uint64_t unix_time_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // The count is signed; a negative one cast to unsigned would become a time far in the future.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::uint64_t unix_time_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string unix_time_text() { return std::to_string(unix_time_nanos()); }

}  // namespace qb
