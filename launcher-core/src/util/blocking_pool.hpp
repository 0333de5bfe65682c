#pragma once
// The blocking pool: threads for long file work and hashing, apart from the 2 worker threads of the
// asynchronous runtime, so that such work never holds up a runtime thread's other tasks for longer
// than it must. One per process, started on first use and never destroyed (a call still running at
// exit must not hold up the process's end).
#include <cstddef>

#include <boost/asio/thread_pool.hpp>

namespace qb {

boost::asio::thread_pool& blocking_pool();

// How many threads the pool has: one per logical processor, at least 2 and at most 8 (beyond that,
// reading files from memory gains little and the player's own programs lose more).
std::size_t blocking_pool_threads();

}  // namespace qb
