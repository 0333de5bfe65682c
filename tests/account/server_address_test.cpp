// Game-server addresses: normalisation and resolution, with scripted resolvers.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "account/server_address.hpp"
#include "support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using qb::net::AddressList;
using qb::net::ResolveResult;

// The project host resolves to an IPv6 address first, then two IPv4 addresses; the system resolver
// knows "game.example" and "[::1]"-free names only as scripted below.
qb::account::ServerAddressConfig config(ResolveResult project) {
  qb::account::ServerAddressConfig c;
  c.project_host = "quillbrook.test";
  // The list is captured by value and copied out on each call. The closure lives in the returned
  // configuration, which must last as long as the lookup, since the coroutine reads the capture
  // from it.
  c.resolve_project = [project]() -> asio::awaitable<ResolveResult> { co_return project; };
  c.system_resolve = [](std::string host, std::uint16_t port) -> asio::awaitable<ResolveResult> {
    if (host == "unknown.example") co_return std::unexpected(qb::net::ResolveError{false, "Name or service not known"});
    if (host == "empty.example") co_return AddressList{};
    if (host == "[bad]") co_return std::unexpected(qb::net::ResolveError{false, "Name or service not known"});
    // This address appears in no expected result. A name other than the project host is given to
    // the game as typed, and the lookup only shows that it resolves.
    co_return AddressList{{asio::ip::make_address("192.0.2.10"), port}};
  };
  return c;
}

AddressList project_addresses() {
  return {{asio::ip::make_address("2001:db8::7"), 0}, {asio::ip::make_address("198.51.100.1"), 0},
          {asio::ip::make_address("198.51.100.2"), 0}};
}

std::string resolve(const std::string& input, ResolveResult project = project_addresses()) {
  // Success and failure become one string, so the table needs a single expected column. The inputs
  // are parameters, not captures, and so live in the coroutine's own frame.
  auto got = qb::test::run_async([](std::string text, qb::account::ServerAddressConfig c) -> asio::awaitable<std::string> {
    auto result = co_await qb::account::resolve_server_address(std::move(text), std::move(c));
    if (!result) co_return "error: " + result.error();
    co_return *result;
  }(input, config(std::move(project))));
  return got;
}

TEST(ServerAddress, InputsToGameTextOrMessage) {
  const std::string enter = "error: укажите IP/домен и порт сервера, например 127.0.0.1:25566";
  const std::string port = "error: порт сервера должен быть числом от 1 до 65535";
  const std::string host = "error: проверьте IP или доменное имя сервера";
  const std::string brackets = "error: IPv6-адрес вводите в квадратных скобках";
  struct Case {
    std::string input;
    std::string expected;
  };
  // "::1:8080" is a complete IPv6 address, so its end is no port and 25565 is added.
  // "2001:db8::5:25566" is none, as a group has at most four digits, so brackets are asked for.
  // Port 0 passes after an IP but not after a name. A plus sign stays as typed for other hosts,
  // while the project host gets its port rewritten as a number.
  const Case cases[] = {
      // Trimming and white space.
      {"  game.example:25570 \t", "game.example:25570"},
      {"\u00a0game.example\u3000", "game.example:25565"},
      {"game.example :25570", enter},
      {"game\u2003example", enter},
      {"", enter},
      {"   ", enter},
      {std::string(256, 'a'), enter},
      {std::string(255, 'a'), std::string(255, 'a') + ":25565"},
      // IP forms.
      {"10.1.2.3", "10.1.2.3:25565"},
      {"10.1.2.3:25570", "10.1.2.3:25570"},
      {"10.1.2.3:0", "10.1.2.3:0"},
      {"0:0:0:0:0:0:0:1", "[::1]:25565"},
      {"2001:DB8:0:0:1:0:0:1", "[2001:db8::1:0:0:1]:25565"},
      {"::ffff:10.0.0.1", "[::ffff:10.0.0.1]:25565"},
      {"[::1]", "[::1]:25565"},
      {"[::1]:8080", "[::1]:8080"},
      {"[fe80::1%2]:8080", "[fe80::1%2]:8080"},
      {"::1:8080", "[::1:8080]:25565"},
      {"2001:db8::5:25566", brackets},
      {"[::1", "error: IPv6-адрес вводите в квадратных скобках, например [::1]:25565"},
      {"[::1]:99999", port},
      {"[::1]:", port},
      {"[bad]", "error: не удалось разрешить адрес сервера: Name or service not known"},
      // Host names.
      {"game.example", "game.example:25565"},
      {"game_server.example:25570", "game_server.example:25570"},
      {"game.example:+25570", "game.example:+25570"},
      {"game.example:0", port},
      {"game.example:65536", port},
      {"game.example:", port},
      {"game.example:+", port},
      {"game.example:12a", port},
      {"gäme.example", host},
      {":25565", host},
      {"a/b:25565", host},
      // Resolution.
      {"unknown.example:25565", "error: не удалось разрешить адрес сервера: Name or service not known"},
      {"empty.example", "error: адрес сервера не разрешился ни в один IP"},
      {"QUILLBROOK.test:25570", "198.51.100.1:25570"},
      {"quillbrook.test", "198.51.100.1:25565"},
      {"quillbrook.test:+25566", "198.51.100.1:25566"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.input), c.expected) << "input [" << c.input << "]";
  }
}

TEST(ServerAddress, ProjectHostOutcomes) {
  // With no IPv4 address to prefer, the IPv6 one is used, in brackets so that its colons stay
  // apart from the port.
  EXPECT_EQ(resolve("quillbrook.test:25566", AddressList{{asio::ip::make_address("2001:db8::7"), 0}}),
            "[2001:db8::7]:25566");
  // The project lookup's message is a full sentence and is passed on unchanged, whereas a system
  // resolver's message gets an introduction in front.
  const std::string failure = "Не удалось разрешить quillbrook.test через Cloudflare или системный DNS: timed out";
  EXPECT_EQ(resolve("quillbrook.test", std::unexpected(qb::net::ResolveError{false, failure})), "error: " + failure);
  // An empty list (never produced by the project resolution) falls through to the system resolver.
  EXPECT_EQ(resolve("quillbrook.test:25566", AddressList{}), "quillbrook.test:25566");
}

TEST(ServerAddress, RealSystemResolverForLocalhost) {
  const auto got = qb::test::run_async([]() -> asio::awaitable<std::string> {
    // Both resolvers keep their defaults here, so the machine's own lookup of localhost is used.
    // The name comes back, not the address it resolved to.
    qb::account::ServerAddressConfig c;
    c.project_host = "quillbrook.test";
    auto result = co_await qb::account::resolve_server_address("localhost:25570", c);
    if (!result) co_return result.error();
    co_return *result;
  }());
  EXPECT_EQ(got, "localhost:25570");
}

TEST(CompressedIpv6Text, FollowsRfc5952) {
  // The longest run of zeros is shortened: in 2001:0:0:1:0:0:0:1 the run of three wins over the
  // run of two. Between equal runs the first one wins, and a single zero group is written out. A
  // mapped IPv4 address keeps its dotted end.
  const std::pair<const char*, const char*> cases[] = {
      {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(qb::account::compressed_ipv6_text(asio::ip::make_address_v6(in)), out) << in;
  }
}

}  // namespace
