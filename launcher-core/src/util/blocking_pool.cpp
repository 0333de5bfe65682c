/*
 * Creates the process's one thread pool in a function-local static, so concurrent first calls
 * still make a single pool.
 */
#include "util/blocking_pool.hpp"

#include <algorithm>
#include <thread>

namespace qb {

std::size_t blocking_pool_threads() {
  // hardware_concurrency may give 0 for an unknown count; the clamp makes that 2.
  static const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  return threads;
}

boost::asio::thread_pool& blocking_pool() {
  static auto* pool = new boost::asio::thread_pool(blocking_pool_threads());
  return *pool;
}

}  // namespace qb
