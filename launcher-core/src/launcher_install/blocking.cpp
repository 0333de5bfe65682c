#include "launcher_install/blocking.hpp"

#include <boost/asio/thread_pool.hpp>

namespace qb::launcher_install {

boost::asio::any_io_executor default_blocking_executor() {
  // Never destroyed: a task that is still hashing when the process ends must not join a dead pool.
  static auto* pool = new boost::asio::thread_pool(2);
  return pool->get_executor();
}

}  // namespace qb::launcher_install
