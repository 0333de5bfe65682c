#include "launcher_install/blocking.hpp"

#include "util/blocking_pool.hpp"

namespace qb::launcher_install {

boost::asio::any_io_executor default_blocking_executor() { return blocking_pool().get_executor(); }

}  // namespace qb::launcher_install
