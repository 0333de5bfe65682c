#pragma once
// The process id of the game the launcher follows, 0 when none. Shared by clone between the core
// loop, the launch and the watchers. Every clear is a compare-and-swap from the pid the clearer
// follows, so a watcher of an old game never clears the pid of a newer one.

#include <atomic>
#include <cstdint>
#include <memory>

namespace qb::core {

class RunningGame {
public:
  RunningGame() : pid_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

  [[nodiscard]] std::uint32_t load() const { return pid_->load(std::memory_order_acquire); }
  [[nodiscard]] bool is_running() const { return load() != 0; }
  void store(std::uint32_t pid) const { pid_->store(pid, std::memory_order_release); }

  // Clears the word only while it still holds `pid`; true when it did.
  bool clear_if(std::uint32_t pid) const {
    std::uint32_t expected = pid;
    return pid != 0 && pid_->compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  }

private:
  std::shared_ptr<std::atomic<std::uint32_t>> pid_;
};

}  // namespace qb::core
