// Resolution of the project host against real DNS-over-HTTPS stand-ins on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include "dns/project_dns.hpp"
#include "net/http_client.hpp"
#include "support/async_run.hpp"
#include "support/deep_json.hpp"
#include "support/doh_stand_in.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using qb::dns::ProjectDnsConfig;
using qb::net::AddressList;
using qb::net::ResolveResult;
using qb::standin::ScriptedReply;
using qb::test::DohStandIn;
using qb::test::run_async;

// The name put into the config, the scripted answers and the site's certificate. They have to
// agree, since records for another name are dropped.
const std::string host = "quillbrook.test";

std::vector<std::string> texts(const AddressList& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(qb::net::socket_address_text(a));
  return out;
}

// A scripted system resolver: records the names asked, answers with a fixed outcome.
struct FakeSystem {
  // Guards asked alone. outcome and delay are read without it, so a test must set them before it
  // starts a resolution.
  std::mutex mutex;
  std::vector<std::string> asked;
  // Starts as a successful lookup with no addresses, which is not the same as an error.
  ResolveResult outcome = AddressList{};
  std::chrono::milliseconds delay{0};

  // The returned lambda is a coroutine that reaches this object through its closure, so both the
  // closure and the FakeSystem must outlive a running lookup. The name is taken by value and
  // therefore lives in the coroutine frame.
  qb::net::NameResolver resolver() {
    return [this](std::string name) -> asio::awaitable<ResolveResult> {
      {
        // The inner block releases the lock before the wait below. Held across a suspension, it
        // could block other lookups or be unlocked on a different thread.
        std::lock_guard lock(mutex);
        asked.push_back(name);
      }
      if (delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        // as_tuple hands back a cancelled wait as an error code instead of throwing it.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      co_return outcome;
    };
  }
};

// Builds a list in the given order with port 0. make_address throws on malformed text, so a typing
// error fails the test at once.
AddressList addresses(std::initializer_list<const char*> list) {
  AddressList out;
  for (const char* a : list) out.push_back({asio::ip::make_address(a), 0});
  return out;
}

// Sets up two DNS-over-HTTPS servers, a scripted system resolver, a hand-moved clock and a cache.
// GoogleTest builds a new fixture for each test, so no cached entry or query count carries over.
class ProjectDnsTest : public ::testing::Test {
 protected:
  // Declared before the servers because members are initialised in order and both servers are
  // constructed from it.
  qb::standin::TestCa ca;
  DohStandIn primary{ca};
  DohStandIn secondary{ca};
  FakeSystem system;
  // Moves only when a test adds to it, so cache expiry can be checked to the millisecond without
  // sleeping. Request and lookup time-outs still run in real time.
  qb::MonotonicClock::time_point clock = qb::MonotonicClock::now();
  // Shared by the configs made in one test, which is how one resolution sees what an earlier one
  // stored.
  std::shared_ptr<qb::dns::ProjectHostCache> cache = std::make_shared<qb::dns::ProjectHostCache>();

  ProjectDnsConfig config() {
    ProjectDnsConfig c;
    c.project_host = host;
    // Order matters: the first server is asked first, the second when the first gives no usable
    // answer.
    c.doh_servers = {primary.authority(), secondary.authority()};
    c.trust_anchors_pem = {ca.certificate_pem()};
    c.doh_request_timeout = 500ms;
    c.system_lookup_timeout = 500ms;
    c.system_resolver = system.resolver();
    // Reads the fixture's clock at call time, so a later change of clock also reaches resolvers
    // already built from this config.
    c.now = [this] { return clock; };
    c.cache = cache;
    return c;
  }

  // Blocks until the resolution ends. A new config is made per call, so changes to system.outcome
  // or clock take effect, while the cache persists.
  ResolveResult resolve() { return run_async(qb::dns::resolve_project_host(config())); }
  // Counts DNS-over-HTTPS queries only; system lookups show up in system.asked.
  std::size_t traffic() { return primary.queries().size() + secondary.queries().size(); }
};

TEST_F(ProjectDnsTest, PrimaryAnswerIsListedInOrderAndCachedForTheSmallestTtl) {
  ScriptedReply reply = ScriptedReply::json(200, R"({"Status":0,"Answer":[
      {"name":"quillbrook.test.","type":5,"TTL":999,"data":"cdn.quillbrook.test."},
      {"name":"quillbrook.test.","type":1,"TTL":300,"data":"10.0.0.2"},
      {"name":"QUILLBROOK.TEST.","type":1,"TTL":20,"data":"10.0.0.1"},
      {"name":"quillbrook.test.","type":1,"TTL":300,"data":"10.0.0.2"},
      {"name":"quillbrook.test.","type":1,"TTL":300,"data":"010.0.0.3"}]})");
  primary.reply(reply);
  const auto first = resolve();
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(texts(*first), (std::vector<std::string>{"10.0.0.2:0", "10.0.0.1:0"}));
  const auto queries = primary.queries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].path, "/dns-query");
  EXPECT_EQ(queries[0].query, "name=quillbrook.test&type=A");
  EXPECT_EQ(queries[0].accept, "application/dns-json");
  EXPECT_EQ(secondary.queries().size(), 0u);
  EXPECT_TRUE(system.asked.empty());

  clock += 19s + 999ms;  // still fresh: no traffic
  EXPECT_EQ(texts(resolve().value()), texts(*first));
  EXPECT_EQ(traffic(), 1u);
  clock += 1ms;  // stale at exactly the lifetime
  EXPECT_TRUE(resolve());
  EXPECT_EQ(traffic(), 2u);
}

// A TTL of 86400 is cut to 60 seconds: the entry still serves at 59 and is fetched again at 60.
TEST_F(ProjectDnsTest, LifetimeIsCappedAtSixtySecondsAndZeroMeansStaleAtOnce) {
  primary.answer(host, {{"10.0.0.9", 86400}});
  ASSERT_TRUE(resolve());
  clock += 59s;
  ASSERT_TRUE(resolve());
  EXPECT_EQ(traffic(), 1u);
  clock += 1s;
  ASSERT_TRUE(resolve());
  EXPECT_EQ(traffic(), 2u);

  primary.reply(ScriptedReply::json(200, R"({"Status":0,"Answer":[{"name":"quillbrook.test","type":1,"data":"10.0.0.8"}]})"));
  // Steps past the 60-second entry stored by the second query, so that the new reply is actually
  // fetched.
  clock += 61s;
  EXPECT_EQ(texts(resolve().value()), std::vector<std::string>{"10.0.0.8:0"});
  EXPECT_EQ(texts(resolve().value()), std::vector<std::string>{"10.0.0.8:0"});
  EXPECT_EQ(traffic(), 4u);  // no TTL: stored, but stale at once
  // An entry with zero lifetime is still written, though it can't serve the next call.
  ASSERT_TRUE(cache->entry);
}

// Makes the primary fail in many ways and expects the secondary's address, exactly one further
// query there, and the secondary's TTL in the cache.
TEST_F(ProjectDnsTest, FailingPrimaryIsPassedOverForTheSecondary) {
  struct Case {
    const char* name;
    ScriptedReply reply;
  };
  // Two seconds is well beyond the 500 ms request limit, so this otherwise good answer comes too
  // late.
  auto late = ScriptedReply::json(200, DohStandIn::answer_json(host, {{"10.9.9.9", 60}}));
  late.delay_before_headers = 2s;
  auto redirect_with_answer = ScriptedReply::json(302, DohStandIn::answer_json(host, {{"10.7.7.7", 60}}));
  const Case cases[] = {
      {"time-out", late},
      {"status 500", ScriptedReply::json(500, DohStandIn::answer_json(host, {{"10.9.9.9", 60}}))},
      {"status 404", ScriptedReply::json(404, "{}")},
      {"not JSON", ScriptedReply::text(200, "<html>no</html>")},
      {"byte order mark before the JSON",
       ScriptedReply::json(200, "\xEF\xBB\xBF" + DohStandIn::answer_json(host, {{"10.9.9.9", 60}}))},
      {"Status 2", ScriptedReply::json(200, R"({"Status":2,"Answer":[{"name":"quillbrook.test","type":1,"data":"10.9.9.9"}]})")},
      {"Status as text", ScriptedReply::json(200, R"({"Status":"0","Answer":[{"name":"quillbrook.test","type":1,"data":"10.9.9.9"}]})")},
      {"Status missing", ScriptedReply::json(200, R"({"Answer":[{"name":"quillbrook.test","type":1,"data":"10.9.9.9"}]})")},
      {"no accepted record", ScriptedReply::json(200, R"({"Status":0,"Answer":[{"name":"quillbrook.test","type":1,"data":"10.09.9.9"}]})")},
      {"Answer not an array", ScriptedReply::json(200, R"({"Status":0,"Answer":{"data":"10.9.9.9"}})")},
      {"nested 200 000 deep", ScriptedReply::json(200, R"({"Status":0,"Answer":[{"name":"quillbrook.test","type":1,"data":"10.9.9.9"}],"x":)" +
                                                     qb::test::nested_json_arrays(200000) + "}")},
      {"body over the 1 MiB cap",
       ScriptedReply::json(200, DohStandIn::answer_json(host, {{"10.9.9.9", 60}}) + std::string(1 << 20, ' '))},
  };
  secondary.answer(host, {{"10.0.0.5", 30}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock stands still in this loop, so the previous row's entry would still be fresh and
    // hide the primary's new reply.
    cache->entry.reset();
    primary.reply(c.reply);
    // Query counts add up over the rows, so the check below needs the difference.
    const auto before = secondary.queries().size();
    const auto got = resolve();
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(texts(*got), std::vector<std::string>{"10.0.0.5:0"});
    EXPECT_EQ(secondary.queries().size(), before + 1);
    ASSERT_TRUE(cache->entry);
    // Exact equality works because the clock doesn't move during the resolution.
    EXPECT_EQ(cache->entry->expires, clock + 30s);
  }
  // A redirect is not followed: its own body is the answer.
  cache->entry.reset();
  primary.reply(redirect_with_answer);
  EXPECT_EQ(texts(resolve().value()), std::vector<std::string>{"10.7.7.7:0"});
  // A member nested 100 levels deep leaves an answer an answer.
  cache->entry.reset();
  // Counterpart to the 200,000-level row: deep nesting is refused, moderate nesting in an
  // unrelated member is not.
  primary.reply(ScriptedReply::json(200, R"({"Status":0,"x":)" + qb::test::nested_json_arrays(100) +
                                             R"(,"Answer":[{"name":"quillbrook.test","type":1,"data":"10.7.7.8"}]})"));
  EXPECT_EQ(texts(resolve().value()), std::vector<std::string>{"10.7.7.8:0"});
  EXPECT_TRUE(system.asked.empty());
}

// System addresses come without a TTL, so they are kept for a fixed five seconds: one lookup still
// serves at 4.999 s, and a second is made at 5 s. IPv4 and IPv6 results keep their order.
TEST_F(ProjectDnsTest, BothServersFailingFallsBackToTheSystemForFiveSeconds) {
  primary.reply(ScriptedReply::json(503, "{}"));
  secondary.reply(ScriptedReply::text(200, "garbage"));
  system.outcome = addresses({"10.1.0.1", "10.1.0.2", "fd00::1"});
  const auto got = resolve();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(texts(*got), (std::vector<std::string>{"10.1.0.1:0", "10.1.0.2:0", "[fd00::1]:0"}));
  EXPECT_EQ(system.asked, std::vector<std::string>{host});
  clock += 4s + 999ms;
  ASSERT_TRUE(resolve());
  EXPECT_EQ(system.asked.size(), 1u);
  clock += 1ms;
  ASSERT_TRUE(resolve());
  EXPECT_EQ(system.asked.size(), 2u);
}

// With both servers answering 500, the system result decides the error text. A failed resolution
// must leave the expired entry as it was, not clear or overwrite it.
TEST_F(ProjectDnsTest, EverythingFailingNamesTheHostAndKeepsTheOldEntry) {
  primary.reply(ScriptedReply::json(500, "{}"));
  secondary.reply(ScriptedReply::json(500, "{}"));
  const std::string prefix = "Не удалось разрешить quillbrook.test через Cloudflare или системный DNS: ";
  struct Case {
    const char* name;
    ResolveResult outcome;
    std::chrono::milliseconds delay;
    std::string tail;
  };
  // An empty system list counts as a failure here and gets its own text. The last row does have an
  // address, but its 3 s delay outlasts the 500 ms lookup limit, so the address is never used.
  const Case cases[] = {
      {"system error", std::unexpected(qb::net::ResolveError{false, "Name or service not known"}), 0ms,
       "Name or service not known"},
      {"no address", AddressList{}, 0ms, "DNS не вернул адрес Quillbrook"},
      {"system time-out", addresses({"10.1.1.1"}), 3s, "timed out"},
  };
  // Expired one second ago, so it can't answer the call, yet its address is distinct enough to
  // show whether it survived.
  cache->entry = qb::dns::ProjectHostCache::Entry{addresses({"10.5.5.5"}), clock - 1s};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system.outcome = c.outcome;
    system.delay = c.delay;
    const auto started = std::chrono::steady_clock::now();
    const auto got = resolve();
    // Below the 3 s delay, which proves that the lookup was cut short rather than waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    ASSERT_FALSE(got);
    // Stays false even in the time-out row; there the time-out is told by the text alone.
    EXPECT_FALSE(got.error().timed_out);
    EXPECT_EQ(got.error().text, prefix + c.tail);
    ASSERT_TRUE(cache->entry);
    EXPECT_EQ(texts(cache->entry->addresses), std::vector<std::string>{"10.5.5.5:0"});
  }
}

// The 300 ms delay keeps the first resolution in flight while the second starts. The second must
// wait and then look in the cache again; if it went on to ask by itself, traffic would be 2.
TEST_F(ProjectDnsTest, OneResolutionAtATimeAndTheWaiterReadsTheFreshCache) {
  auto slow = ScriptedReply::json(200, DohStandIn::answer_json(host, {{"10.3.3.3", 60}}));
  slow.delay_before_headers = 300ms;
  primary.reply(slow);
  // The config is a parameter and not a capture, so it lives in the coroutine frame and outlasts
  // the temporary lambda.
  auto both = run_async([](ProjectDnsConfig c) -> asio::awaitable<std::pair<ResolveResult, ResolveResult>> {
    auto [a, b] = co_await (qb::dns::resolve_project_host(c) && qb::dns::resolve_project_host(c));
    co_return std::pair{std::move(a), std::move(b)};
  }(config()));
  ASSERT_TRUE(both.first);
  ASSERT_TRUE(both.second);
  EXPECT_EQ(texts(*both.first), std::vector<std::string>{"10.3.3.3:0"});
  EXPECT_EQ(texts(*both.second), texts(*both.first));
  EXPECT_EQ(traffic(), 1u);
}

// Repeats the sharing check with eight resolutions on two threads, where the waiters may resume on
// either one. The lock therefore has to work across threads, not just between coroutines of one
// thread.
TEST_F(ProjectDnsTest, ManyResolutionsOnTwoRuntimeThreadsShareOneExchange) {
  auto slow = ScriptedReply::json(200, DohStandIn::answer_json(host, {{"10.3.3.4", 60}}));
  slow.delay_before_headers = 200ms;
  primary.reply(slow);
  asio::io_context io(2);
  std::mutex mutex;
  std::vector<std::string> results;
  for (int i = 0; i < 8; ++i) {
    // Spawned before run() is called, since run() returns at once when there is no work. The
    // handler may run on either thread, hence the mutex around results.
    asio::co_spawn(io, qb::dns::resolve_project_host(config()), [&](std::exception_ptr e, ResolveResult r) {
      std::lock_guard lock(mutex);
      results.push_back(e ? "exception" : (r ? texts(*r).at(0) : r.error().text));
    });
  }
  std::thread second([&] { io.run(); });
  io.run();
  // After the join no handler can still be running, so results is read without the lock.
  second.join();
  EXPECT_EQ(results, std::vector<std::string>(8, "10.3.3.4:0"));
  EXPECT_EQ(traffic(), 1u);
}

// Cancels a resolution in mid-request and then starts another on the same cache. A lock left held
// would stall the second one, and a stored entry would answer it with stale data.
TEST_F(ProjectDnsTest, AbandonedResolutionReleasesTheLockAndStoresNothing) {
  auto slow = ScriptedReply::json(200, DohStandIn::answer_json(host, {{"10.4.4.4", 60}}));
  slow.delay_before_headers = 5s;
  primary.reply(slow);
  asio::io_context io;
  // Declared outside the spawned work because the slot bound to the handler belongs to this
  // signal, which must outlive the operation.
  asio::cancellation_signal cancel;
  bool done = false;
  asio::co_spawn(io, qb::dns::resolve_project_host(config()),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, ResolveResult) { done = true; }));
  const auto started = std::chrono::steady_clock::now();
  while (primary.server().request_count() == 0 && std::chrono::steady_clock::now() - started < 5s) io.run_for(20ms);
  // Cancelling earlier could hit a resolution that has not yet sent its request, which would prove
  // less.
  ASSERT_EQ(primary.server().request_count(), 1u);
  // Emitted between two runs of io, so no handler is running at the same time. The run that
  // follows gives the coroutine time to unwind and report completion.
  cancel.emit(asio::cancellation_type::terminal);
  io.run_for(1s);
  EXPECT_TRUE(done);
  EXPECT_FALSE(cache->entry);
  primary.answer(host, {{"10.4.4.5", 60}});
  const auto next = resolve();
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(texts(*next), std::vector<std::string>{"10.4.4.5:0"});
}

// The resolver given to the HTTP client picks its route by name. Letter case is ignored, so
// "Quillbrook.TEST" goes to the primary, but a trailing dot makes it another name, which goes to
// the system unchanged.
TEST_F(ProjectDnsTest, ClientResolverSendsOnlyTheProjectHostThroughDoh) {
  primary.answer(host, {{"10.6.6.6", 60}});
  system.outcome = AddressList{};
  auto resolver = qb::dns::project_dns_resolver(config());
  const auto mixed = run_async(resolver("Quillbrook.TEST"));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(texts(*mixed), std::vector<std::string>{"10.6.6.6:0"});
  EXPECT_EQ(traffic(), 1u);
  EXPECT_TRUE(system.asked.empty());

  for (const std::string other : {"quillbrook.test.", "example.test"}) {
    const auto got = run_async(resolver(other));
    ASSERT_TRUE(got) << other;
    EXPECT_TRUE(got->empty());  // an empty system answer is an empty list, not an error
  }
  EXPECT_EQ(system.asked, (std::vector<std::string>{"quillbrook.test.", "example.test"}));
  EXPECT_EQ(traffic(), 1u);
}

// Different addresses for the two routes make a swapped pair visible. The pair also keeps both
// outcomes, where a normal resolution would give just one.
TEST_F(ProjectDnsTest, BothWaysGivesTheSystemOutcomeFirst) {
  primary.answer(host, {{"10.8.8.8", 60}});
  system.outcome = addresses({"10.2.2.2"});
  const auto [from_system, from_project] = run_async(qb::dns::lookup_project_host_both_ways(config()));
  ASSERT_TRUE(from_system);
  ASSERT_TRUE(from_project);
  EXPECT_EQ(texts(*from_system), std::vector<std::string>{"10.2.2.2:0"});
  EXPECT_EQ(texts(*from_project), std::vector<std::string>{"10.8.8.8:0"});
  // The system lookup alone never touches the cache.
  cache->entry.reset();
  // Run on an emptied cache, so anything this lookup stored would be seen.
  ASSERT_TRUE(run_async(qb::dns::lookup_project_host_system(config())));
  EXPECT_FALSE(cache->entry);
}

TEST_F(ProjectDnsTest, RealSystemResolverAnswersLocalhost) {
  auto c = config();
  c.system_resolver = nullptr;
  c.project_host = "localhost";
  const auto got = run_async(qb::dns::lookup_project_host_system(c));
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_FALSE(got->empty());
  EXPECT_TRUE(got->front().address.is_loopback());
}

TEST_F(ProjectDnsTest, HttpClientReachesTheProjectHostThroughTheResolver) {
  primary.answer(host, {{"127.0.0.1", 60}});
  // The certificate is issued for the host name, so verification passes only if the client checks
  // that name and not the address it connected to.
  qb::standin::LoopbackServer site(qb::standin::ServerOptions{.ca = &ca, .names = {host}},
                                   [](const qb::standin::RecordedRequest&) { return ScriptedReply::text(200, "site"); });
  qb::net::HttpClientBuilder builder;
  builder.resolver = qb::dns::project_dns_resolver(config());
  // Needed besides the anchors inside config(): those cover the DNS-over-HTTPS requests, these the
  // connection to the site.
  builder.trust_anchors_pem = {ca.certificate_pem()};
  auto client = qb::net::build_http_client(builder).value();
  // Client and URL are passed by value, so they stay alive across suspensions. Failures become
  // text, so the comparison below prints the cause.
  const auto body = run_async([](qb::net::HttpClient c, std::string url) -> asio::awaitable<std::string> {
    qb::net::HttpRequest request;
    request.url = boost::urls::url(boost::urls::parse_uri(url).value());
    auto response = co_await c.send(request);
    if (!response) co_return "error: " + response.error().message;
    auto text = co_await response->read_body(100);
    if (!text) co_return "error: " + text.error().message;
    co_return *text;
  }(client, site.origin_for(host) + "/"));
  EXPECT_EQ(body, "site");
  // The server saw the host name, so resolution changed where the connection went and not the name
  // presented.
  EXPECT_EQ(site.requests().at(0).server_name, host);
}

}  // namespace
