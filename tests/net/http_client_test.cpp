// The HTTP client against real loopback servers: TLS verification, pinned addresses, time limits,
// body caps, ranges, redirects and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "net/http_client.hpp"
#include "support/async_run.hpp"
#include "support/temp_dir.hpp"
#include "tls/loopback_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using qb::net::HttpClient;
using qb::net::HttpClientBuilder;
using qb::net::HttpError;
using qb::net::HttpFailure;
using qb::net::HttpPhase;
using qb::net::HttpRequest;
using qb::standin::LoopbackServer;
using qb::standin::RecordedRequest;
using qb::standin::ScriptedReply;
using qb::standin::ServerOptions;
using qb::standin::TestCa;
using qb::test::run_async;

// The parsed view points into `text`; building a `url` from it makes an owning copy, so the result
// may outlive the argument. A malformed URL throws from `value()` and ends the test as an
// exception, never as an `HttpError`.
boost::urls::url url_of(const std::string& text) { return boost::urls::url(boost::urls::parse_uri(text).value()); }

// What a test looks at after one exchange: the status, the headers it cares about and the body, or
// the error.
struct Outcome {
  // True only once the whole body has been read. A response whose body fails leaves `ok` false
  // with `status` and the headers filled in; a `status` of 0 means that `send` itself failed.
  bool ok = false;
  unsigned status = 0;
  // `content_length_text` is the header as text, while `content_length` below is the client's own
  // reading of it. A chunked reply leaves the number empty.
  std::optional<std::string> location, content_range, content_length_text;
  std::optional<std::uint64_t> content_length;
  std::string body;
  HttpError error;
};

// Sends one request and flattens the result into an `Outcome`. Client and request are taken by
// value because the coroutine may start after the caller's temporaries are gone; by value they
// live in its frame. The two failure points, `send` and `read_body`, both end up in `out.error`,
// and its phase tells them apart. The default cap is 1 MiB.
asio::awaitable<Outcome> exchange(HttpClient client, HttpRequest request, std::uint64_t cap = 1 << 20) {
  Outcome out;
  auto response = co_await client.send(std::move(request));
  if (!response) {
    out.error = response.error();
    co_return out;
  }
  out.status = response->status();
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    auto v = response->header(name);
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  };
  // Headers are copied before the body is read, so a test can still look at them when the body
  // fails.
  out.location = text("location");
  out.content_range = text("content-range");
  out.content_length_text = text("content-length");
  out.content_length = response->content_length();
  auto body = co_await response->read_body(cap);
  if (!body) {
    out.error = body.error();
    co_return out;
  }
  out.body = std::move(*body);
  out.ok = true;
  co_return out;
}

HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.url = url_of(url);
  return request;
}

// Each test gets a new fixture and so its own CA. Servers hold a pointer to `ca`, which works
// because they are locals of the test body and are destroyed before the fixture's members.
class HttpClientTest : public ::testing::Test {
 protected:
  TestCa ca;

  // The builder is a copy, so adding the test CA leaves the caller's builder untouched and one
  // builder can serve several clients. Without that anchor every TLS exchange here would fail
  // verification.
  HttpClient client(HttpClientBuilder builder = {}) {
    builder.trust_anchors_pem.push_back(ca.certificate_pem());
    return qb::net::build_http_client(builder).value();
  }

  // Every call runs in a runtime of its own, so a connection kept by one `run` is not available to
  // the next, even with the same client. Tests about reuse go through `in_turn` or a coroutine of
  // their own instead.
  Outcome run(HttpClient c, HttpRequest request, std::uint64_t cap = 1 << 20) {
    return run_async(exchange(std::move(c), std::move(request), cap));
  }
};

TEST_F(HttpClientTest, TlsExchangeOverEveryLoopbackForm) {
  for (const std::string bind : {"127.0.0.1", "::1"}) {
    LoopbackServer server(ServerOptions{.ca = &ca, .bind_address = bind}, [](const RecordedRequest& r) {
      return ScriptedReply::json(201, "{\"echo\":\"" + r.body + "\"}");
    });
    std::vector<std::string> origins = {server.origin()};
    if (bind == "127.0.0.1") origins.push_back(server.origin_for("localhost"));
    for (const auto& origin : origins) {
      SCOPED_TRACE(origin);
      HttpRequest request;
      request.method = "POST";
      request.url = url_of(origin + "/launcher/start?x=1");
      // The `true` marks the value as sensitive. That affects what error texts may show, not what
      // is sent: the server must still receive "Bearer abc" unchanged.
      request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc", true}};
      request.body = "hi";
      const auto out = run(client(), request);
      ASSERT_TRUE(out.ok) << out.error.message;
      EXPECT_EQ(out.status, 201u);
      EXPECT_EQ(out.body, "{\"echo\":\"hi\"}");
      const auto seen = server.requests().back();
      EXPECT_EQ(seen.method, "POST");
      EXPECT_EQ(seen.target, "/launcher/start?x=1");
      EXPECT_EQ(seen.header("authorization"), "Bearer abc");
      EXPECT_EQ(seen.header("content-type"), "application/json");
      // The test sets no length itself; the client derives it from the body, and "hi" is 2 bytes.
      EXPECT_EQ(seen.header("content-length"), "2");
      EXPECT_EQ(seen.header("user-agent"), std::nullopt);
      // SNI is sent for names only.
      EXPECT_EQ(seen.server_name, origin.find("localhost") != std::string::npos ? "localhost" : "");
    }
  }
}

TEST_F(HttpClientTest, PlainHttpGetSendsNoLengthAndNoExtraHeaders) {
  LoopbackServer server(ServerOptions{}, [](const RecordedRequest&) { return ScriptedReply::text(200, "plain"); });
  const auto out = run(client(), get(server.origin() + "/x"));
  ASSERT_TRUE(out.ok) << out.error.message;
  EXPECT_EQ(out.body, "plain");
  const auto seen = server.requests().at(0);
  // The exact count guards against any header the client might add by itself, such as a
  // User-Agent, an Accept or a zero Content-Length for a request without a body.
  ASSERT_EQ(seen.headers.size(), 1u);  // Host only
  EXPECT_EQ(seen.headers[0].first, "Host");
  EXPECT_EQ(seen.headers[0].second, "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(HttpClientTest, RefusesCertificatesItMustNotTrust) {
  TestCa stranger("Some Other CA");
  struct Case {
    const char* name;
    ServerOptions options;
  };
  const Case cases[] = {
      {"certificate for another host", ServerOptions{.ca = &ca, .names = {"other.test"}}},
      {"certificate for the IP only", ServerOptions{.ca = &ca, .names = {"127.0.0.1"}}},
      {"untrusted CA", ServerOptions{.ca = &stranger}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.options, [](const RecordedRequest&) { return ScriptedReply::text(200, "no"); });
    // All three cases connect through the name localhost, so only the certificate decides the
    // result. The second one lists the very address being connected to and must still fail,
    // because the URL asked for a name.
    const auto out = run(client(), get(server.origin_for("localhost") + "/"));
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.error.phase, HttpPhase::tls);
    EXPECT_EQ(out.error.failure, HttpFailure::failed);
    // A failed handshake counts as a connect failure just as a refused TCP connection does,
    // although its phase is `tls`.
    EXPECT_TRUE(out.error.connect_failed());
    EXPECT_FALSE(out.error.message.empty());
    // The server saw no request, so nothing of it, headers included, was sent before the
    // certificate had been checked.
    EXPECT_EQ(server.request_count(), 0u);
  }
  // An IP URL is verified against the certificate's IP entries.
  LoopbackServer names_only(ServerOptions{.ca = &ca, .names = {"localhost"}}, [](const RecordedRequest&) {
    return ScriptedReply::text(200, "no");
  });
  // The reverse of the IP-only case above: the certificate lists just localhost, while `origin()`
  // uses the address 127.0.0.1.
  EXPECT_EQ(run(client(), get(names_only.origin() + "/")).error.phase, HttpPhase::tls);

  // A certificate without name entries never matches through its subject's common name.
  LoopbackServer common_name_only(ServerOptions{.ca = &ca, .names = {}}, [](const RecordedRequest&) {
    return ScriptedReply::text(200, "no");
  });
  HttpClientBuilder pinned;
  // The pin leads the name "loopback" to the server without a lookup. Port 0 in the address means
  // the URL's port is used. The `tls` phase checked below then shows that the connection was made
  // and the certificate refused.
  pinned.pinned = {{"loopback", {{asio::ip::make_address("127.0.0.1"), 0}}}};
  const auto by_common_name = run(client(pinned), get(common_name_only.origin_for("loopback") + "/"));
  ASSERT_FALSE(by_common_name.ok);
  EXPECT_EQ(by_common_name.error.phase, HttpPhase::tls);
  EXPECT_EQ(common_name_only.request_count(), 0u);
}

TEST_F(HttpClientTest, HostsTheCertificateCheckCannotTakeAreRefused) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest&) { return ScriptedReply::text(200, "no"); });
  const std::string port = std::to_string(server.port());
  std::atomic<int> resolver_calls = 0;
  HttpClientBuilder builder;
  // This resolver would lead any name to the running server. If a bad host got past the first
  // check, `resolver_calls` would rise and the phase would no longer be `prepare`.
  builder.resolver = [&](std::string) -> asio::awaitable<qb::net::ResolveResult> {
    ++resolver_calls;
    co_return qb::net::AddressList{{asio::ip::make_address("127.0.0.1"), 0}};
  };
  // A decoded NUL or control byte would cut the name short for the resolver and the certificate check.
  for (const std::string host : {"localhost%00.other.example", "localhost%0a.other.example", "local%7fhost"}) {
    SCOPED_TRACE(host);
    const auto out = run(client(builder), get("https://" + host + ":" + port + "/"));
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.error.failure, HttpFailure::invalid_request);
    EXPECT_EQ(out.error.phase, HttpPhase::prepare);
  }
  EXPECT_EQ(resolver_calls, 0);
  // A name too long for the TLS server-name field fails the handshake's setup, never goes unchecked.
  const std::string long_name = std::string(250, 'a') + ".localhost";
  // 250 letters and the 10 characters of ".localhost" make 260, more than the 255 OpenSSL accepts
  // as a server name. Pinning the name skips the lookup, so the request gets as far as the
  // handshake's setup.
  builder.pinned = {{long_name, {{asio::ip::make_address("127.0.0.1"), 0}}}};
  const auto out = run(client(builder), get("https://" + long_name + ":" + port + "/"));
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.error.phase, HttpPhase::tls);
  // An ordinary certificate mismatch ends in the `tls` phase too; the text shows that the name was
  // turned down before any comparison took place.
  EXPECT_NE(out.error.message.find("имя узла не принято для проверки"), std::string::npos) << out.error.message;
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, PinnedAddressKeepsSniAndVerificationForTheUrlHost) {
  const qb::net::SocketAddress loopback{asio::ip::make_address("127.0.0.1"), 0};
  std::atomic<int> resolver_calls = 0;
  HttpClientBuilder builder;
  // The pin is written in mixed case and the URLs below in lower case: pinned names must match
  // without regard to case. If the match failed, the request would fall through to the resolver,
  // which refuses everything.
  builder.pinned = {{"Project.Test", {loopback}}};
  builder.resolver = [&](std::string) -> asio::awaitable<qb::net::ResolveResult> {
    ++resolver_calls;
    co_return std::unexpected(qb::net::ResolveError{false, "no"});
  };
  {
    LoopbackServer server(ServerOptions{.ca = &ca, .names = {"project.test"}}, [](const RecordedRequest&) {
      return ScriptedReply::text(200, "pinned");
    });
    const auto out = run(client(builder), get(server.origin_for("project.test") + "/a"));
    ASSERT_TRUE(out.ok) << out.error.message;
    EXPECT_EQ(out.body, "pinned");
    EXPECT_EQ(server.requests().at(0).server_name, "project.test");
    EXPECT_EQ(server.requests().at(0).header("host"), "project.test:" + std::to_string(server.port()));
  }
  {
    // The certificate names the address the client connects to, but not the URL's host.
    LoopbackServer server(ServerOptions{.ca = &ca, .names = {"127.0.0.1", "localhost"}}, [](const RecordedRequest&) {
      return ScriptedReply::text(200, "wrong");
    });
    const auto out = run(client(builder), get(server.origin_for("project.test") + "/a"));
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.error.phase, HttpPhase::tls);
  }
  EXPECT_EQ(resolver_calls, 0);
}

TEST_F(HttpClientTest, ResolverIsAskedForEveryConnectionToANameAndGetsTheUrlPort) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest&) { return ScriptedReply::text(200, "ok"); });
  std::vector<std::string> asked;
  HttpClientBuilder builder;
  builder.resolver = [&](std::string host) -> asio::awaitable<qb::net::ResolveResult> {
    asked.push_back(host);
    // The resolver gives port 0 and never learns the real one. The requests can reach the server
    // only if the client fills in the port from the URL.
    co_return qb::net::AddressList{{asio::ip::make_address("127.0.0.1"), 0}};
  };
  auto c = client(builder);
  EXPECT_TRUE(run(c, get(server.origin_for("LocalHost") + "/1")).ok);
  EXPECT_TRUE(run(c, get(server.origin_for("localhost") + "/2")).ok);
  EXPECT_TRUE(run(c, get(server.origin() + "/3")).ok);  // an IP literal needs no lookup
  // "LocalHost" arrives in lower case. The second request asks again although the client is the
  // same, because each `run` has its own runtime and so needs a new connection. The IP request
  // adds no entry.
  EXPECT_EQ(asked, (std::vector<std::string>{"localhost", "localhost"}));

  // A resolver error, and an empty list, fail the request in the resolve phase.
  builder.resolver = [](std::string) -> asio::awaitable<qb::net::ResolveResult> {
    co_return std::unexpected(qb::net::ResolveError{false, "nobody knows"});
  };
  auto failed = run(client(builder), get(server.origin_for("localhost") + "/"));
  EXPECT_EQ(failed.error.phase, HttpPhase::resolve);
  EXPECT_NE(failed.error.message.find("nobody knows"), std::string::npos);
  builder.resolver = [](std::string) -> asio::awaitable<qb::net::ResolveResult> { co_return qb::net::AddressList{}; };
  // An empty list is no error from the resolver's side, but it leaves nothing to connect to. It
  // must be reported as a resolve failure and not as a failed connect.
  EXPECT_EQ(run(client(builder), get(server.origin_for("localhost") + "/")).error.phase, HttpPhase::resolve);
}

TEST_F(HttpClientTest, OneClientServesParallelRequestsOnTwoThreads) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest& r) {
    auto reply = ScriptedReply::text(200, r.path() + std::string(100000, '.'));
    // Each reply pauses after 1000 of its roughly 100000 bytes, so the eight exchanges overlap on
    // the two threads instead of finishing one by one.
    reply.stall_after = 1000;
    reply.stall_for = 20ms;
    return reply;
  });
  auto c = client();
  asio::io_context io(2);
  std::mutex mutex;
  std::vector<std::string> bodies;
  // All coroutines are queued before any thread calls `run()`, which would return at once on a
  // context without work. The completion handlers may run on either thread, hence the mutex around
  // `bodies`. Errors are stored as text, so a failure shows up in the comparison at the end.
  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(io, exchange(c, get(server.origin() + "/" + std::to_string(i))), [&](std::exception_ptr e, Outcome out) {
      std::lock_guard lock(mutex);
      bodies.push_back(e ? "exception" : (out.ok ? out.body.substr(0, 2) : out.error.message));
    });
  }
  std::thread second([&] { io.run(); });
  io.run();
  // After the join no handler can still be running, so `bodies` is read without the lock. It is
  // sorted because the order in which the exchanges finish is not fixed.
  second.join();
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"/0", "/1", "/2", "/3", "/4", "/5", "/6", "/7"}));
}

TEST_F(HttpClientTest, RedirectIsAnOrdinaryResponse) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest&) {
    auto reply = ScriptedReply::text(302, "moved body");
    reply.headers.emplace_back("Location", "/elsewhere");
    return reply;
  });
  const auto out = run(client(), get(server.origin() + "/start"));
  ASSERT_TRUE(out.ok) << out.error.message;
  EXPECT_EQ(out.status, 302u);
  // The relative target comes back just as the server sent it, not resolved against the request's
  // URL. Following it is left to the caller, and the request count of 1 shows that the client did
  // not try.
  EXPECT_EQ(out.location, "/elsewhere");
  EXPECT_EQ(out.body, "moved body");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpClientTest, InterimResponsesAreSkipped) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest& r) {
    auto reply = ScriptedReply::text(200, "final");
    reply.interim_statuses = {100, 103};
    // Two interim responses must be passed over, while twenty in a row must fail the request. The
    // client's limit may lie anywhere between; without one, a server could hold a request in the
    // header phase for as long as it kept sending them.
    if (r.path() == "/endless") reply.interim_statuses.assign(20, 103);
    return reply;
  });
  const auto out = run(client(), get(server.origin() + "/"));
  ASSERT_TRUE(out.ok) << out.error.message;
  EXPECT_EQ(out.status, 200u);
  EXPECT_EQ(out.body, "final");
  const auto endless = run(client(), get(server.origin() + "/endless"));
  ASSERT_FALSE(endless.ok);
  EXPECT_EQ(endless.error.phase, HttpPhase::headers);
}

TEST_F(HttpClientTest, ConnectionRefusedIsAConnectFailure) {
  const auto port = qb::standin::unused_loopback_port();
  const auto out = run(client(), get("https://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.error.phase, HttpPhase::connect);
  EXPECT_EQ(out.error.failure, HttpFailure::failed);
  EXPECT_TRUE(out.error.connect_failed());
}

TEST_F(HttpClientTest, EachTimeLimitEndsTheRequestWithItsKindAndPhase) {
  // A TCP listener that never speaks TLS: the handshake stalls.
  asio::io_context silent_io;
  // Nobody calls `accept()`, yet clients can connect: the system completes TCP connections for a
  // listening socket by itself. The client's TLS hello then goes unanswered, which puts the stall
  // in the handshake and not in the connect.
  asio::ip::tcp::acceptor silent(silent_io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto silent_port = silent.local_endpoint().port();

  // Waits far longer than the 200 ms limit. `as_tuple` turns a cancelled wait into a value, so no
  // exception leaves the resolver. The empty list it then returns would itself be a failure in the
  // `resolve` phase, so the check on `timed_out` is what tells the two apart.
  auto stalling_resolver = [](std::string) -> asio::awaitable<qb::net::ResolveResult> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return qb::net::AddressList{};
  };

  LoopbackServer slow_headers(ServerOptions{.ca = &ca}, [](const RecordedRequest&) {
    auto reply = ScriptedReply::text(200, "late");
    reply.delay_before_headers = 3s;
    return reply;
  });
  LoopbackServer stalled_body(ServerOptions{.ca = &ca}, [](const RecordedRequest&) {
    auto reply = ScriptedReply::text(200, std::string(1000, 'x'));
    reply.stall_after = 10;
    reply.stall_for = 3s;
    return reply;
  });

  struct Case {
    const char* name;
    HttpClientBuilder builder;
    std::string url;
    HttpPhase phase;
    HttpError::Limit limit;
  };
  HttpClientBuilder resolve_case;
  resolve_case.resolver = stalling_resolver;
  // `connect_timeout` covers everything before the request is sent. The same 200 ms must end a
  // stalled lookup here and a stalled handshake in the next case.
  resolve_case.connect_timeout = 200ms;
  HttpClientBuilder handshake_case;
  handshake_case.connect_timeout = 200ms;
  HttpClientBuilder read_case;
  read_case.read_timeout = 200ms;
  HttpClientBuilder request_case;
  request_case.request_timeout = 300ms;
  // The idle limit is set well above the 300 ms for the whole request. Both body cases use the
  // same stalled server, so with a short `read_timeout` it would be unclear which of the two
  // limits had fired.
  request_case.read_timeout = 5s;
  const Case cases[] = {
      {"connect limit while resolving", resolve_case, "https://slow.test/", HttpPhase::resolve, HttpError::Limit::connect},
      {"connect limit in the TLS handshake", handshake_case, "https://127.0.0.1:" + std::to_string(silent_port) + "/",
       HttpPhase::tls, HttpError::Limit::connect},
      {"idle read before the headers", read_case, slow_headers.origin() + "/", HttpPhase::headers, HttpError::Limit::read},
      {"idle read inside the body", read_case, stalled_body.origin() + "/", HttpPhase::body, HttpError::Limit::read},
      {"whole request inside the body", request_case, stalled_body.origin() + "/", HttpPhase::body,
       HttpError::Limit::request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const auto out = run(client(c.builder), get(c.url));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.error.failure, HttpFailure::timed_out) << out.error.message;
    EXPECT_TRUE(out.error.timed_out());
    EXPECT_EQ(out.error.phase, c.phase) << out.error.message;
    EXPECT_EQ(out.error.limit, c.limit);
    // The servers stall for 3 s and the resolver for 10 s. Ending within 2 s shows that the limit
    // stopped the request, not that the other side finally went on.
    EXPECT_LT(took, 2s);
  }
}

TEST_F(HttpClientTest, BodyCapAcceptsExactlyTheCap) {
  for (auto framing : {ScriptedReply::Framing::content_length, ScriptedReply::Framing::chunked,
                       ScriptedReply::Framing::close_delimited}) {
    // Only a declared length reveals the size in advance. With chunked and close-delimited replies
    // the client has to count the bytes as they arrive, so the cap is checked for all three
    // framings.
    LoopbackServer server(ServerOptions{.ca = &ca}, [framing](const RecordedRequest&) {
      auto reply = ScriptedReply::text(200, std::string(1000, 'b'));
      reply.framing = framing;
      return reply;
    });
    SCOPED_TRACE(static_cast<int>(framing));
    const auto exact = run(client(), get(server.origin() + "/"), 1000);
    ASSERT_TRUE(exact.ok) << exact.error.message;
    EXPECT_EQ(exact.body.size(), 1000u);
    // The same 1000 bytes against a cap of 999: one byte too many fails the read, and no shortened
    // body is passed off as complete.
    const auto over = run(client(), get(server.origin() + "/"), 999);
    ASSERT_FALSE(over.ok);
    EXPECT_EQ(over.error.failure, HttpFailure::body_cap);
    EXPECT_EQ(over.error.phase, HttpPhase::body);
  }
}

TEST_F(HttpClientTest, RangeHeadersAreExposedExactlyAsReceived) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest& r) {
    // One server plays both parts. "bytes=2-5" gets the four bytes "2345" with a declared length;
    // any other range gets a chunked reply whose Content-Range has two inner spaces and a trailing
    // tab.
    if (r.header("range") == "bytes=2-5") {
      auto reply = ScriptedReply::text(206, "2345");
      reply.headers = {{"Content-Range", "bytes 2-5/10"}};
      return reply;
    }
    auto reply = ScriptedReply::text(206, "23");
    reply.headers = {{"Content-Range", "bytes  2-3/10\t"}};
    reply.framing = ScriptedReply::Framing::chunked;
    return reply;
  });
  auto request = get(server.origin() + "/files/abc");
  request.headers = {{"Accept-Encoding", "identity"}, {"Range", "bytes=2-5"}};
  const auto out = run(client(), request);
  ASSERT_TRUE(out.ok) << out.error.message;
  EXPECT_EQ(out.status, 206u);
  EXPECT_EQ(out.content_range, "bytes 2-5/10");
  EXPECT_EQ(out.content_length, 4u);
  EXPECT_EQ(out.content_length_text, "4");
  EXPECT_EQ(out.body, "2345");
  EXPECT_EQ(server.requests().at(0).header("accept-encoding"), "identity");

  request.headers = {{"Range", "bytes=2-"}};
  const auto odd = run(client(), request);
  ASSERT_TRUE(odd.ok) << odd.error.message;
  EXPECT_EQ(odd.content_range, "bytes  2-3/10");  // inner spaces kept; the field's edges are not part of it
  EXPECT_EQ(odd.content_length, std::nullopt);    // chunked: no exact length declared
}

TEST_F(HttpClientTest, CutBodyIsAReadFailure) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest&) {
    auto reply = ScriptedReply::text(200, std::string(100, 'c'));
    // The reply declares 100 bytes, then the connection drops after 40. The client must report the
    // shortfall as a failure and not take the end of the connection for the end of the body.
    reply.stall_after = 40;
    reply.stall_for = 1ms;
    reply.drop_after_stall = true;
    return reply;
  });
  const auto out = run(client(), get(server.origin() + "/"));
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.error.phase, HttpPhase::body);
  EXPECT_EQ(out.error.failure, HttpFailure::failed);
  // The status and headers had already arrived, so a caller must not treat this as a request that
  // got no answer.
  EXPECT_FALSE(out.error.before_response());
}

TEST_F(HttpClientTest, SensitiveHeaderValuesNeverReachErrorTexts) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest&) {
    ScriptedReply reply;
    reply.close_without_reply = true;
    return reply;
  });
  const std::string secret = "s3cr3t-token-value-0123456789abcdefghijklm";
  auto request = get(server.origin() + "/launcher/game");
  request.headers = {{"Authorization", "Bearer " + secret, true}};
  const auto closed = run(client(), request);
  ASSERT_FALSE(closed.ok);
  EXPECT_EQ(closed.error.phase, HttpPhase::headers);
  EXPECT_EQ(closed.error.message.find(secret), std::string::npos);

  // The line break would let the value add a header of its own. The client has to refuse it before
  // sending, and its error must not quote the value, although the value is what is wrong.
  request.headers = {{"Authorization", "Bearer " + secret + "\r\nX-Injected: 1", true}};
  const auto invalid = run(client(), request);
  ASSERT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.error.failure, HttpFailure::invalid_request);
  EXPECT_EQ(invalid.error.message.find(secret), std::string::npos);
  EXPECT_EQ(server.request_count(), 1u);  // the invalid one was never sent
}

TEST_F(HttpClientTest, ProxyVariablesAreIgnored) {
  const auto dead = "http://127.0.0.1:" + std::to_string(qb::standin::unused_loopback_port());
  // Every proxy variable points at a port where nothing listens, so a client that honoured one
  // would fail to connect. `NO_PROXY` is cleared because an inherited exception for localhost
  // could hide that. The guards are set before the client is built, in case it reads the
  // environment then.
  qb::test::EnvGuard a("HTTPS_PROXY", dead.c_str()), b("https_proxy", dead.c_str()), c("ALL_PROXY", dead.c_str()),
      d("http_proxy", dead.c_str()), e("NO_PROXY", nullptr);
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest&) { return ScriptedReply::text(200, "direct"); });
  const auto out = run(client(), get(server.origin_for("localhost") + "/"));
  ASSERT_TRUE(out.ok) << out.error.message;
  EXPECT_EQ(out.body, "direct");
}

TEST_F(HttpClientTest, CancellingMidBodyClosesTheConnectionAtOnce) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest&) {
    auto reply = ScriptedReply::text(200, std::string(2000, 'z'));
    reply.stall_after = 100;
    reply.stall_for = 20s;
    return reply;
  });
  auto c = client();
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::atomic<bool> got_first = false;
  bool finished = false;
  // The coroutine lambda is handed over uncalled, so `co_spawn` keeps it, and with it the
  // captures, alive while it runs. Binding the slot to the completion handler is what carries
  // `cancel` into the read that is pending at the time.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto response = co_await c.send(get(server.origin() + "/"));
        if (!response) co_return;
        std::vector<char> buf(4096);
        std::size_t total = 0;
        // Reads until all 100 bytes sent before the stall have arrived, possibly in several
        // pieces. The next read then has nothing to return and must wait, which makes it certain
        // that the cancellation meets a pending read.
        while (total < 100) {
          auto n = co_await response->read_some(buf);
          if (!n || *n == 0) co_return;
          total += *n;
        }
        got_first = true;
        co_await response->read_some(buf);  // stalls until cancelled
      },
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { finished = true; }));
  const auto started = std::chrono::steady_clock::now();
  while (!got_first && std::chrono::steady_clock::now() - started < 10s) io.run_for(10ms);
  ASSERT_TRUE(got_first);
  io.run_for(50ms);
  // Emitted on the thread that runs `io`, between two `run_for` calls. A cancellation signal may
  // not be fired while another thread is working on the operation it cancels.
  cancel.emit(asio::cancellation_type::terminal);
  io.run_for(2s);
  EXPECT_TRUE(finished);
  // The server counts a close only if it comes during its 20 s stall. This shows that the
  // connection itself was closed, and not merely that the coroutine stopped waiting, while the
  // client object is still alive.
  EXPECT_TRUE(server.wait_until([&] { return server.closed_during_stall() == 1; }, 2s));
}

TEST_F(HttpClientTest, DroppingTheResponseClosesTheConnection) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest&) {
    auto reply = ScriptedReply::text(200, std::string(2000, 'z'));
    // The headers go out and the body never starts, so `send` succeeds with status 200 while the
    // whole body is outstanding. Such a connection is of no use to a later request and has to be
    // closed with its response.
    reply.stall_after = 0;
    reply.stall_for = 20s;
    return reply;
  });
  const auto status = run_async([](HttpClient c, std::string url) -> asio::awaitable<unsigned> {
    auto response = co_await c.send(get(url));
    co_return response ? response->status() : 0;
  }(client(), server.origin() + "/"));
  EXPECT_EQ(status, 200u);
  EXPECT_TRUE(server.wait_until([&] { return server.closed_during_stall() == 1; }, 2s));
}

}  // namespace

namespace {

// Several exchanges in turn on one runtime, as a download run makes them.
asio::awaitable<std::vector<Outcome>> in_turn(HttpClient c, std::vector<HttpRequest> requests) {
  // The requests run strictly one after another, so a connection is idle again before the next one
  // needs it. Every `exchange` gets a copy of the client, and copies share the kept connections;
  // the reuse test depends on both. Results come back in request order.
  std::vector<Outcome> out;
  for (auto& request : requests) {
    auto one = co_await exchange(c, std::move(request));
    out.push_back(std::move(one));
  }
  co_return out;
}

}  // namespace

TEST_F(HttpClientTest, BodilessRequestsReuseAKeptConnectionOfTheSameClient) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest& r) { return ScriptedReply::text(200, r.path()); });
  auto c = client();
  HttpRequest post = get(server.origin() + "/post");
  post.method = "POST";
  post.body = "{}";
  // /a opens the first connection and /b reuses it; the POST opens a second, and /c goes back to
  // the first. Placing /c after the POST shows that the kept connection stays usable while a
  // request with a body passes it by.
  const auto outs = run_async(in_turn(c, {get(server.origin() + "/a"), get(server.origin() + "/b"), post,
                                         get(server.origin() + "/c")}));
  ASSERT_EQ(outs.size(), 4u);
  for (const auto& o : outs) EXPECT_TRUE(o.ok) << o.error.message;
  EXPECT_EQ(outs[3].body, "/c");
  // The GETs share one connection; the POST opened its own.
  EXPECT_EQ(server.connection_count(), 2u);

  // Another client never gets this client's connections.
  EXPECT_TRUE(run_async(in_turn(client(), {get(server.origin() + "/d")}))[0].ok);
  EXPECT_EQ(server.connection_count(), 3u);
}

namespace {

// A hand-driven server for the keep-alive cases the scripted server can't stage. It takes its
// connections one after another and answers one request on each with a keep-alive "ok"; then it
// either ends the connection itself (with a TLS close alert when secure) or waits until the client
// hangs up.
class KeepAliveProbe {
 public:
  // Decides how a connection ends after the one answer. It has no effect when `endless` text is
  // given, since `serve` then returns as soon as the client stops taking data.
  enum class After { server_hangs_up, wait_for_client };

  // HTTP/1.1 without a Connection header means the connection may be kept, and the declared length
  // lets the client see the end of the body without a close.
  static constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

  // `reply` is written as it stands; then `endless`, when given, again and again until the client
  // hangs up.
  KeepAliveProbe(int connections, After after, const TestCa* ca = nullptr, std::string_view reply = kOk,
                 std::string endless = {})
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        secure_(ca != nullptr),
        reply_(reply),
        endless_(std::move(endless)) {
    // Without a CA the probe speaks plain HTTP. The certificate has to be loaded before the thread
    // starts, because the thread uses `tls_` at once.
    if (ca) {
      const auto issued = ca->issue();
      tls_.use_certificate_chain(asio::buffer(issued.certificate_pem));
      tls_.use_private_key(asio::buffer(issued.private_key_pem), asio::ssl::context::pem);
    }
    thread_ = std::thread([this, connections, after] {
      // Serves exactly `connections` connections, in turn, with blocking calls. The number must
      // match what the client will open: with fewer, `accept()` keeps waiting and so does
      // `join()`.
      for (int i = 0; i < connections; ++i) {
        if (secure_) {
          asio::ssl::stream<tcp::socket> stream(io_, tls_);
          acceptor_.accept(stream.lowest_layer());
          ++accepted_;
          boost::system::error_code ec;
          stream.handshake(asio::ssl::stream_base::server, ec);
          if (ec) return;
          serve(stream, after);
          // Sends the close alert and waits for the client's side to end. The error is dropped
          // because the client may simply close the socket without an alert of its own.
          stream.shutdown(ec);
        } else {
          tcp::socket socket(io_);
          acceptor_.accept(socket);
          ++accepted_;
          serve(socket, after);
          boost::system::error_code ec;
          socket.shutdown(tcp::socket::shutdown_both, ec);
        }
      }
    });
  }
  // Destroying a thread that has not been joined would terminate the program. The tests usually
  // call `join()` themselves first, so that the counters are final when read; the `joinable()`
  // check makes the second call harmless.
  ~KeepAliveProbe() { join(); }

  std::string origin() const {
    return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int accepted() const { return accepted_; }
  bool client_hung_up() const { return hung_up_; }

  // Waits on the caller's runtime, at most two seconds, for the client to hang up.
  asio::awaitable<bool> until_client_hangs_up() const {
    // Waits on a timer and does not block, because the client under test needs this same runtime
    // to close its connection. The flag is set by the probe's thread, hence the atomic.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int i = 0; i < 100 && !hung_up_; ++i) {
      pause.expires_after(20ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
    co_return hung_up_.load();
  }

 private:
  // Works alike on a TLS stream and a bare socket. Errors are not reported: after a failed read or
  // write the later calls fail as well, and the test notices through the client's result.
  template <class Stream>
  void serve(Stream& stream, After after) {
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, ec);
    asio::write(stream, asio::buffer(reply_), ec);
    if (!endless_.empty()) {
      // The text is repeated up to at least 16384 bytes, so every write carries many copies:
      // ";a=b" has 4 bytes and goes in 4096 times. The loop after it ends only when a write fails,
      // which is how the client's hang-up is noticed.
      std::string block;
      while (block.size() < 16384) block += endless_;
      while (!ec) asio::write(stream, asio::buffer(block), ec);
      hung_up_ = true;
      return;
    }
    if (after == After::wait_for_client) {
      // Blocks while the client holds the connection idle. Any return sets the flag, a received
      // byte included, so a test in this mode must not send a second request on the same
      // connection.
      char byte = 0;
      stream.read_some(asio::buffer(&byte, 1), ec);  // returns when the client closes
      hung_up_ = true;
    }
  }

  // Members are built in this order: the acceptor needs `io_`, and `thread_` comes last because
  // its function uses the others. The replies are owned copies, so the arguments need not outlive
  // the constructor.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  bool secure_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  std::string reply_;
  std::string endless_;
  std::atomic<int> accepted_ = 0;
  std::atomic<bool> hung_up_ = false;
  std::thread thread_;
};

// One request, a pause in which the server's hang-up arrives, and a second request.
asio::awaitable<std::vector<Outcome>> twice_with_a_pause(HttpClient c, std::string origin) {
  std::vector<Outcome> out;
  out.push_back(co_await exchange(c, get(origin + "/1")));
  // Waits inside the runtime, so the first connection stays in the client's hands while the
  // server's close arrives. The second request then finds a kept connection that is already dead.
  asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
  co_await pause.async_wait(asio::use_awaitable);
  out.push_back(co_await exchange(c, get(origin + "/2")));
  co_return out;
}

}  // namespace

TEST_F(HttpClientTest, AKeptConnectionTheServerEndedIsReplacedByAFreshOne) {
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "https" : "http");
    // Two connections are needed, one for each request. Over HTTPS the idle connection has
    // received a TLS close alert, over plain HTTP just the end of the stream; the client has to
    // recognise both before it reuses the connection.
    KeepAliveProbe server(2, KeepAliveProbe::After::server_hangs_up, secure ? &ca : nullptr);
    const auto outs = run_async(twice_with_a_pause(client(), server.origin()));
    server.join();
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_TRUE(outs[0].ok) << outs[0].error.message;
    EXPECT_TRUE(outs[1].ok) << outs[1].error.message;
    EXPECT_EQ(outs[1].body, "ok");
    EXPECT_EQ(server.accepted(), 2);
  }
}

TEST_F(HttpClientTest, KeptConnectionsEndWithTheirRuntimeNotAfterIt) {
  LoopbackServer server(ServerOptions{.ca = &ca}, [](const RecordedRequest&) { return ScriptedReply::text(200, "x"); });
  // The client outlives both runtimes, so its pool could still offer the first connection when the
  // second runtime starts. That socket belongs to a runtime that has ended, so the second request
  // must open a new one.
  auto c = client();
  // Each run_async is its own runtime; a connection kept in the first must not leak into the second.
  EXPECT_TRUE(run_async(in_turn(c, {get(server.origin() + "/1")}))[0].ok);
  EXPECT_TRUE(run_async(in_turn(c, {get(server.origin() + "/2")}))[0].ok);
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST_F(HttpClientTest, DroppingTheClientClosesItsKeptConnectionsWhileTheRuntimeRuns) {
  KeepAliveProbe server(1, KeepAliveProbe::After::wait_for_client);
  // The lambda has a name because its coroutine uses the captures through the lambda object, which
  // must exist until `run_async` returns.
  auto flow_then_wait = [&]() -> asio::awaitable<std::pair<bool, bool>> {
    bool ok = false;
    {
      auto flow_client = client();  // built for one flow, dropped at its end
      ok = (co_await exchange(flow_client, get(server.origin() + "/flow"))).ok;
    }
    // Checked while the same runtime is still running. Its end would close the connection anyway,
    // and a check made after that could not tell which of the two had caused it.
    const bool hung_up = co_await server.until_client_hangs_up();
    co_return std::pair{ok, hung_up};
  };
  const auto [ok, closed_while_running] = run_async(flow_then_wait());
  server.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(closed_while_running);
}

TEST_F(HttpClientTest, ARequestWithABodyClosesItsConnectionAtTheEnd) {
  // The probe offers keep-alive and never closes first, so a hang-up can only be the client's
  // doing.
  KeepAliveProbe server(1, KeepAliveProbe::After::wait_for_client);
  auto c = client();
  HttpRequest poll = get(server.origin() + "/launcher/poll");
  poll.method = "POST";
  poll.body = "{}";
  auto poll_then_wait = [&]() -> asio::awaitable<std::pair<bool, bool>> {
    const bool ok = (co_await exchange(c, poll)).ok;
    const bool hung_up = co_await server.until_client_hangs_up();
    co_return std::pair{ok, hung_up};
  };
  // The client lives on: the connection must not wait for it in the pool.
  const auto [ok, closed_at_end] = run_async(poll_then_wait());
  server.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(closed_at_end);
}

TEST_F(HttpClientTest, EndlessFramingFailsTheReadInsteadOfFillingMemory) {
  struct Case {
    const char* name;
    std::string_view reply;
    std::string endless;
  };
  // The first reply stops inside a chunk-size line that ";a=b" keeps extending. The second sends
  // one byte, then the last chunk, then trailer fields without the blank line that would end them.
  // Neither delivers more than one byte of body, so the cap of 1024 never applies and the framing
  // needs a bound of its own.
  const Case cases[] = {
      {"chunk extensions", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1", ";a=b"},
      {"trailer section", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n", "X-T: y\r\n"},
  };
  for (const bool secure : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(secure ? "https " : "http ") + c.name);
      KeepAliveProbe server(1, KeepAliveProbe::After::server_hangs_up, secure ? &ca : nullptr, c.reply, c.endless);
      const auto out = run(client(), get(server.origin() + "/"), 1024);
      // Returns only once the client has closed the connection, since the probe keeps writing
      // until then. A client that went on reading would hang the test here.
      server.join();
      ASSERT_FALSE(out.ok);
      EXPECT_EQ(out.error.phase, HttpPhase::body);
      EXPECT_EQ(out.error.failure, HttpFailure::failed);
      EXPECT_TRUE(out.error.message.starts_with("ошибка чтения тела ответа")) << out.error.message;
    }
  }
}

TEST_F(HttpClientTest, AConnectionWithBytesAfterTheBodyIsNotKept) {
  // The declared length covers only "ok"; what follows is the start of a second response. On a
  // kept connection the next request would read those bytes as its own answer.
  KeepAliveProbe server(1, KeepAliveProbe::After::wait_for_client, nullptr,
                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n");
  auto c = client();
  auto get_then_wait = [&]() -> asio::awaitable<std::pair<Outcome, bool>> {
    auto out = co_await exchange(c, get(server.origin() + "/"));
    const bool hung_up = co_await server.until_client_hangs_up();
    co_return std::pair{std::move(out), hung_up};
  };
  // The client lives on: a connection with a reply nobody asked for must not wait in its pool.
  const auto [out, closed_at_end] = run_async(get_then_wait());
  server.join();
  EXPECT_TRUE(out.ok) << out.error.message;
  // The extra bytes neither spoil the exchange nor leak into the body. They only decide that the
  // connection is closed afterwards.
  EXPECT_EQ(out.body, "ok");
  EXPECT_TRUE(closed_at_end);
}
