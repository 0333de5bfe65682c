#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace qb {

// The system clock in whole seconds since 1970-01-01 UTC, fractions cut off; 0 before 1970.
std::uint64_t unix_time_now();

// The system clock in nanoseconds since 1970-01-01 UTC; 0 before 1970.
std::uint64_t unix_time_nanos();

// unix_time_nanos as decimal text.
std::string unix_time_text();

// The clock for deadlines and intervals: never jumps with the wall clock.
using MonotonicClock = std::chrono::steady_clock;

}  // namespace qb
