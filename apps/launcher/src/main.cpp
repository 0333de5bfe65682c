// The launcher's process entry.
#include "storage/event_log.hpp"

int main() {
  qb::storage::install_panic_hook();
  return 0;
}
