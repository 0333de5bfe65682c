/*
 * Forks a child that exits at once and reaps it before returning its id, so not even a zombie
 * still holds that id.
 */
#include "support/ended_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace qb::test {

std::uint32_t ended_process_id() {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) ::_exit(0);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
  return static_cast<std::uint32_t>(child);
}

}  // namespace qb::test
