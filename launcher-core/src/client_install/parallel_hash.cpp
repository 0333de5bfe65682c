#include "client_install/parallel_hash.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>

#include <boost/asio/post.hpp>

#include "client_install/integrity.hpp"
#include "platform/platform.hpp"
#include "util/blocking_pool.hpp"

namespace qb::client_install {

namespace {

// Shared by the caller and its helpers. A helper that the pool starts only after the caller has
// returned finds nothing left to claim and leaves without touching the caller's entries.
struct CheckRun {
  fs::path base;
  std::vector<const ClientFileEntry*> entries;
  std::vector<std::size_t> order;  // indexes into entries, largest first
  bool stop_at_first_difference = false;

  std::mutex lock;
  std::condition_variable idle;
  std::size_t next = 0;     // position in `order` of the next check to start
  std::size_t running = 0;  // checks started by helpers and not yet ended
  bool differed = false;
  std::vector<FileCheck> results;

  // The next entry to check, or none when everything has started (or a check failed and the run
  // stops). A helper's claim counts as running until its result is in.
  std::optional<std::size_t> claim(bool helper) {
    std::lock_guard guard(lock);
    if (next == order.size() || (stop_at_first_difference && differed)) return std::nullopt;
    if (helper) ++running;
    return order[next++];
  }

  void finish(std::size_t index, bool matches, bool helper) {
    std::lock_guard guard(lock);
    results[index] = matches ? FileCheck::Matches : FileCheck::Differs;
    if (!matches) differed = true;
    if (helper && --running == 0) idle.notify_all();
  }

  void work(bool helper) {
    while (const auto index = claim(helper)) {
      const ClientFileEntry& entry = *entries[*index];
      finish(*index, file_matches_entry(base / platform::path_from_utf8(entry.path), entry), helper);
    }
  }
};

}  // namespace

std::vector<FileCheck> check_files_against_entries(const fs::path& base,
                                                   const std::vector<const ClientFileEntry*>& entries,
                                                   bool stop_at_first_difference) {
  auto run = std::make_shared<CheckRun>();
  run->base = base;
  run->entries = entries;
  run->stop_at_first_difference = stop_at_first_difference;
  run->results.assign(entries.size(), FileCheck::NotChecked);
  run->order.resize(entries.size());
  std::iota(run->order.begin(), run->order.end(), std::size_t{0});
  std::stable_sort(run->order.begin(), run->order.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a]->size > entries[b]->size; });

  // The caller is one of the hashes that run at once.
  const std::size_t helpers = std::min(entries.size(), blocking_pool_threads()) - (entries.empty() ? 0 : 1);
  for (std::size_t i = 0; i < helpers; ++i) {
    boost::asio::post(blocking_pool(), [run] { run->work(true); });
  }
  run->work(false);
  std::unique_lock guard(run->lock);
  run->idle.wait(guard, [&] { return run->running == 0; });
  return std::move(run->results);
}

}  // namespace qb::client_install
