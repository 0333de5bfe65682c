// HTTP client throughput over TLS on loopback: one streamed 16 MiB body, and a 1 MiB ranged request
// on a fresh connection (handshake included), as the release download uses them.
#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include "net/http_client.hpp"
#include "tls/loopback_server.hpp"

namespace {

namespace asio = boost::asio;

// Drives one GET to its end on an io_context of its own and returns the body bytes read. Errors
// are not reported separately: a failed send or read just ends the coroutine, so callers detect it
// by comparing the total with the expected size.
std::size_t fetch(qb::net::HttpClient& client, const std::string& url, bool range) {
  asio::io_context io;
  std::size_t total = 0;
  // The coroutine captures locals by reference, which holds because io.run() below blocks until it
  // has finished.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        qb::net::HttpRequest request;
        request.url = boost::urls::url(boost::urls::parse_uri(url).value());
        // Asks for an uncompressed body, so that the counted bytes can be compared with the
        // payload size.
        request.headers = {{"Accept-Encoding", "identity"}};
        // Both ends are inclusive: 0 to 1048575 is 1048576 bytes, the size of `part`.
        if (range) request.headers.push_back({"Range", "bytes=0-1048575"});
        auto response = co_await client.send(std::move(request));
        if (!response) co_return;
        std::vector<char> buffer(256 * 1024);
        for (;;) {
          auto got = co_await response->read_some(buffer);
          // A read of zero bytes marks the end of the body.
          if (!got || *got == 0) co_return;
          total += *got;
        }
      },
      [](std::exception_ptr) {});
  io.run();
  return total;
}

// Member order matters: the server takes a pointer to `ca` and its handler reads `whole` and
// `part`, so these are built before it and destroyed after it.
struct Fixture {
  qb::standin::TestCa ca;
  std::string whole = std::string(16 << 20, 'q');
  std::string part = std::string(1 << 20, 'r');
  qb::standin::LoopbackServer server{qb::standin::ServerOptions{.ca = &ca}, [this](const qb::standin::RecordedRequest& r) {
                                       // The Range header alone picks the reply; the request path
                                       // is not looked at.
                                       if (r.header("range")) {
                                         auto reply = qb::standin::ScriptedReply::text(206, part);
                                         reply.headers.push_back({"Content-Range", "bytes 0-1048575/16777216"});
                                         return reply;
                                       }
                                       return qb::standin::ScriptedReply::text(200, whole);
                                     }};
  qb::net::HttpClient client = [this] {
    qb::net::HttpClientBuilder builder;
    builder.trust_anchors_pem = {ca.certificate_pem()};
    builder.read_timeout = std::chrono::seconds(45);
    return qb::net::build_http_client(builder).value();
  }();
};

Fixture& fixture() {
  // Built on the first call, which both benchmarks make before their timed loop.
  static Fixture f;
  return f;
}

void BM_TlsStreamedBody(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const auto got = fetch(f.client, f.server.origin() + "/files/whole", false);
    if (got != f.whole.size()) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.whole.size()));
}
BENCHMARK(BM_TlsStreamedBody)->Unit(benchmark::kMillisecond);

void BM_TlsRangeOnFreshConnection(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const auto got = fetch(f.client, f.server.origin() + "/files/part", true);
    // Also catches a reply carrying the whole 16 MiB instead of the range.
    if (got != f.part.size()) state.SkipWithError("short range");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.part.size()));
}
BENCHMARK(BM_TlsRangeOnFreshConnection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
