#pragma once
// The overloads without a config take the system's own values. (They are plain functions on purpose:
// g++ 12 cannot build a defaulted config argument inside a co_await expression.)
//
// Name resolution of the project host: DNS over HTTPS at two fixed resolver addresses, then the
// system resolver, with a short-lived process-wide cache; and ProjectDnsResolver, the resolver the
// HTTP clients are built with (the project host that way, every other name to the system).
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/address.hpp"
#include "qb/build_config.hpp"
#include "util/clock.hpp"

namespace qb::dns {

// A lock that can be held across waits; waiters take it in the order they came. Abandoning a wait
// (cancelling the task) leaves the queue; dropping the guard releases the lock.
class AsyncLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->unlock();
    }

   private:
    AsyncLock* lock_ = nullptr;
  };

  boost::asio::awaitable<Guard> lock();

 private:
  struct Waiter;
  void unlock();

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// The cache of the last successful resolution of the project host.
class ProjectHostCache {
 public:
  struct Entry {
    net::AddressList addresses;
    MonotonicClock::time_point expires;
  };
  AsyncLock& lock() { return lock_; }
  // Read and written only while the lock is held.
  std::optional<Entry> entry;

  // The one cache of the process.
  static const std::shared_ptr<ProjectHostCache>& process_wide();

 private:
  AsyncLock lock_;
};

// Everything the resolution takes from outside; the defaults are the system's own.
struct ProjectDnsConfig {
  std::string project_host = std::string(build::project_host);
  // Resolver authorities, asked in order: an address, optionally ":port".
  std::vector<std::string> doh_servers = {std::string(build::doh_primary), std::string(build::doh_secondary)};
  std::vector<std::string> trust_anchors_pem;  // beside the system store
  std::chrono::milliseconds doh_request_timeout{2000};
  std::chrono::milliseconds system_lookup_timeout{2000};
  // The system resolver for (host, port 0); empty: the operating system's.
  net::NameResolver system_resolver;
  // The monotonic clock; empty: the steady clock.
  std::function<MonotonicClock::time_point()> now;
  // Empty: the process-wide cache.
  std::shared_ptr<ProjectHostCache> cache;
};

// Cache lifetimes.
inline constexpr std::chrono::seconds doh_cache_cap{60};
inline constexpr std::chrono::seconds system_cache_lifetime{5};

// The full resolution: the fresh cache, else DNS over HTTPS (primary, then secondary), else the
// system resolver. Never an empty list on success.
boost::asio::awaitable<net::ResolveResult> resolve_project_host(ProjectDnsConfig config);
boost::asio::awaitable<net::ResolveResult> resolve_project_host();

// The system resolver alone for the project host, within the system lookup limit; no cache, no lock.
boost::asio::awaitable<net::ResolveResult> lookup_project_host_system(ProjectDnsConfig config);
boost::asio::awaitable<net::ResolveResult> lookup_project_host_system();

// Both of the above at once; completes when both have; the system outcome first.
boost::asio::awaitable<std::pair<net::ResolveResult, net::ResolveResult>> lookup_project_host_both_ways(
    ProjectDnsConfig config);
boost::asio::awaitable<std::pair<net::ResolveResult, net::ResolveResult>> lookup_project_host_both_ways();

// The lookup behind ProjectDnsResolver for one host name: the project host (without case) takes the
// full resolution; every other name goes to the system resolver without a deadline, an empty answer
// included.
boost::asio::awaitable<net::ResolveResult> resolve_name_for_client(std::string host, ProjectDnsConfig config);

// The name resolver the launcher's HTTP clients are built with. Holds no state of its own: all of
// them share the cache named by the config.
struct ProjectDnsResolver {
  std::shared_ptr<const ProjectDnsConfig> config = std::make_shared<ProjectDnsConfig>();
  boost::asio::awaitable<net::ResolveResult> operator()(std::string host) const;
};

// project_resolver_resolve as the client's resolver object.
net::NameResolver project_dns_resolver(ProjectDnsConfig config = {});

}  // namespace qb::dns
