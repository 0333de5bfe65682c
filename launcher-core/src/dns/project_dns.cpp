/*
 * Resolves the project host through a cache, then the DNS-over-HTTPS servers in turn, then the
 * system resolver. resolve_project_host holds the cache's AsyncLock from the freshness check to
 * the store, so concurrent callers queue and the later ones can use the first one's entry.
 * Failures travel as values between the steps, which lets each step fall through to the next.
 * ProjectDnsResolver sends the project host down this path and other names straight to the system.
 */
#include "dns/project_dns.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "dns/doh_answer.hpp"
#include "net/http_client.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace qb::dns {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using net::ResolveError;
using net::ResolveResult;

namespace {
// With this token an operation's error comes back in a tuple instead of being thrown.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A DNS answer is a few hundred bytes; this only stops a resolver from filling memory.
constexpr std::uint64_t doh_body_cap = 1024 * 1024;
}  // namespace

// One place in the lock's queue. The channel has room for one message, so a grant sent before the
// receive begins is kept. The granted flag, guarded by the lock's mutex_, decides ownership; the
// channel only wakes the waiter.
struct AsyncLock::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : granted_signal(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> granted_signal;
  bool granted = false;
};

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    // The mutex is held only in this block, never across the co_await below, since unlock() needs
    // it to grant the lock.
    std::lock_guard hold(mutex_);
    if (!held_) {
      held_ = true;
      co_return Guard(this);
    }
    waiter = std::make_shared<Waiter>(executor);
    waiters_.push_back(waiter);
  }
  try {
    co_await waiter->granted_signal.async_receive(use_tuple);
  } catch (...) {
    // Cancelled before the wait began; settled below like a cancelled wait.
  }
  {
    std::lock_guard hold(mutex_);
    // Granted (perhaps just as the wait was cancelled): the lock is ours, and the guard passes it on.
    if (waiter->granted) co_return Guard(this);
    // Not granted, so the waiter must leave the queue; otherwise unlock() would later hand the
    // lock to a task that is gone and it would stay held.
    std::erase(waiters_, waiter);
  }
  throw boost::system::system_error(asio::error::operation_aborted);
}

// With waiters queued, held_ stays true and ownership passes straight to the oldest one. A
// newcomer calling lock() in between finds it held and cannot jump the queue.
void AsyncLock::unlock() {
  std::lock_guard hold(mutex_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  auto next = waiters_.front();
  waiters_.pop_front();
  next->granted = true;
  next->granted_signal.try_send(boost::system::error_code{});
}

const std::shared_ptr<ProjectHostCache>& ProjectHostCache::process_wide() {
  static const auto cache = std::make_shared<ProjectHostCache>();
  return cache;
}

namespace {

MonotonicClock::time_point now_of(const ProjectDnsConfig& config) {
  return config.now ? config.now() : MonotonicClock::now();
}

struct ServerAnswer {
  net::AddressList addresses;
  std::chrono::seconds lifetime;
};

// One DNS-over-HTTPS exchange; none when the server fails in any way.
asio::awaitable<std::optional<ServerAnswer>> ask_doh_server(const net::HttpClient& client, const std::string& server,
                                                            const std::string& host) {
  const std::string text = "https://" + server + "/dns-query";
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) co_return std::nullopt;
  net::HttpRequest request;
  request.url = boost::urls::url(*parsed);
  request.url.params().append({"name", host});
  request.url.params().append({"type", "A"});
  request.headers = {{"Accept", "application/dns-json"}};
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::nullopt;
  if (response->status() >= 400 && response->status() <= 599) co_return std::nullopt;
  auto body = co_await response->read_body(doh_body_cap);
  if (!body) co_return std::nullopt;
  // The reader would skip a byte order mark; a body that starts with one is no JSON answer.
  if (body->starts_with("\xEF\xBB\xBF")) co_return std::nullopt;
  const auto document = read_json(*body);
  if (!document || !document->is_object()) co_return std::nullopt;
  const nlohmann::json& json = *document;
  const auto status = json.find("Status");
  if (status == json.end() || !status->is_number_integer() || status->get<std::int64_t>() != 0) co_return std::nullopt;
  // The lifetime starts at the 60-second cap and can only shrink: accepted records with TTLs of
  // 300 and 30 give 30 for the whole list.
  ServerAnswer answer{{}, doh_cache_cap};
  const auto records = json.find("Answer");
  if (records != json.end() && records->is_array()) {
    for (const auto& element : *records) {
      const auto accepted = read_doh_answer(element, host);
      if (!accepted) continue;
      // The cap is applied to the unsigned value first, because a huge TTL might not fit the
      // signed count of std::chrono::seconds.
      const auto ttl = std::chrono::seconds(std::min<std::uint64_t>(accepted->ttl, doh_cache_cap.count()));
      answer.lifetime = std::min(answer.lifetime, ttl);
      if (std::ranges::find(answer.addresses, accepted->address) == answer.addresses.end()) {
        answer.addresses.push_back(accepted->address);
      }
    }
  }
  // An answer with no usable record counts as a failure, so the next server gets its turn.
  if (answer.addresses.empty()) co_return std::nullopt;
  co_return answer;
}

// Asks the servers one after another and stops at the first usable answer. If the client cannot be
// built the result is none as well, and the caller goes on to the system resolver.
asio::awaitable<std::optional<ServerAnswer>> ask_doh_servers(const ProjectDnsConfig& config) {
  net::HttpClientBuilder builder;
  builder.request_timeout = config.doh_request_timeout;
  builder.trust_anchors_pem = config.trust_anchors_pem;
  auto client = net::build_http_client(builder);
  if (!client) co_return std::nullopt;
  for (const auto& server : config.doh_servers) {
    auto answer = co_await ask_doh_server(*client, server, config.project_host);
    if (answer) co_return answer;
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<ResolveResult> lookup_project_host_system(ProjectDnsConfig config) {
  ResolveResult found;
  if (config.system_resolver) {
    asio::steady_timer timer(co_await asio::this_coro::executor, config.system_lookup_timeout);
    // Whichever side finishes first cancels the other; index 1 means the timer won.
    auto outcome = co_await (config.system_resolver(config.project_host) || timer.async_wait(use_tuple));
    if (outcome.index() == 1) co_return std::unexpected(ResolveError{true, "timed out"});
    found = std::move(std::get<0>(outcome));
  } else {
    found = co_await net::system_resolve_within(config.project_host, 0, config.system_lookup_timeout);
  }
  if (!found) co_return found;
  // An empty list becomes an error here, which keeps the promise that success carries at least one
  // address.
  if (found->empty()) co_return std::unexpected(ResolveError{false, "DNS не вернул адрес Quillbrook"});
  for (auto& address : *found) address.port = 0;
  co_return found;
}

asio::awaitable<ResolveResult> resolve_project_host(ProjectDnsConfig config) {
  auto cache = config.cache;
  if (!cache) cache = ProjectHostCache::process_wide();
  // Held for the whole resolution: one resolution at a time, and a waiter reads what its
  // predecessor stored. Abandoning the task releases it and stores nothing.
  auto guard = co_await cache->lock().lock();
  // Checked only once the lock is held, as a predecessor may just have stored an entry. An expired
  // entry is not erased; it is ignored until a successful resolution replaces it.
  if (cache->entry && now_of(config) < cache->entry->expires) co_return cache->entry->addresses;

  if (auto answer = co_await ask_doh_servers(config)) {
    // The lifetime counts from the arrival of the answer. With a TTL of 0 the entry expires at the
    // moment it is stored, so the next caller resolves again.
    cache->entry = ProjectHostCache::Entry{answer->addresses, now_of(config) + answer->lifetime};
    co_return std::move(answer->addresses);
  }
  auto fallback = co_await lookup_project_host_system(config);
  // A failure is not cached, so the next caller in the queue makes its own full attempt.
  if (!fallback) {
    co_return std::unexpected(ResolveError{false, "Не удалось разрешить " + config.project_host +
                                                      " через Cloudflare или системный DNS: " + fallback.error().text});
  }
  // An address from the fallback is kept for 5 seconds only, so the DNS-over-HTTPS servers are
  // soon tried again.
  cache->entry = ProjectHostCache::Entry{*fallback, now_of(config) + system_cache_lifetime};
  co_return fallback;
}

asio::awaitable<std::pair<ResolveResult, ResolveResult>> lookup_project_host_both_ways(ProjectDnsConfig config) {
  // A failed lookup is an ordinary value here, so it does not cancel the other half. The system
  // half takes no lock and can run while the project half waits in the queue.
  auto [system, project] = co_await (lookup_project_host_system(config) && resolve_project_host(config));
  co_return std::pair{std::move(system), std::move(project)};
}

asio::awaitable<ResolveResult> resolve_name_for_client(std::string host, ProjectDnsConfig config) {
  // The whole name must match apart from case; with a trailing dot it goes to the system resolver.
  if (ascii_iequals(host, config.project_host)) co_return co_await resolve_project_host(std::move(config));
  if (config.system_resolver) co_return co_await config.system_resolver(std::move(host));
  co_return co_await net::system_resolve(std::move(host), 0);
}

asio::awaitable<ResolveResult> resolve_project_host() { return resolve_project_host(ProjectDnsConfig{}); }
asio::awaitable<ResolveResult> lookup_project_host_system() { return lookup_project_host_system(ProjectDnsConfig{}); }
asio::awaitable<std::pair<ResolveResult, ResolveResult>> lookup_project_host_both_ways() {
  return lookup_project_host_both_ways(ProjectDnsConfig{});
}

asio::awaitable<ResolveResult> ProjectDnsResolver::operator()(std::string host) const {
  return resolve_name_for_client(std::move(host), *config);
}

// Copies of the returned resolver share one constant config, and each lookup works on its own copy
// of it.
net::NameResolver project_dns_resolver(ProjectDnsConfig config) {
  return ProjectDnsResolver{std::make_shared<const ProjectDnsConfig>(std::move(config))};
}

}  // namespace qb::dns
