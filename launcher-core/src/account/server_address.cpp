/*
 * Turns what the player typed as a server address into "host:port" text and makes sure that it can
 * be resolved. normalize_server_address works on the text alone: it tries the strict IP forms
 * first, then brackets, then a host name, adding the default port where none was given.
 * resolve_server_address builds on that result. For the project host it returns an address from
 * the project's own resolution, while for other names the system lookup is only a check and the
 * name itself is returned.
 */
#include "account/server_address.hpp"

#include <optional>

#include <fmt/format.h>

#include "dns/doh_answer.hpp"
#include "dns/project_dns.hpp"
#include "storage/settings.hpp"
#include "util/utf8.hpp"

namespace qb::account {

namespace asio = boost::asio;

namespace {

constexpr std::string_view enter_address_text = "укажите IP/домен и порт сервера, например 127.0.0.1:25566";
constexpr std::string_view brackets_example_text = "IPv6-адрес вводите в квадратных скобках, например [::1]:25565";
constexpr std::string_view brackets_text = "IPv6-адрес вводите в квадратных скобках";

bool all_digits(std::string_view text) {
  // The explicit test for empty text is needed because all_of is true for an empty range.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A socket-address port: decimal digits only, at most 65535.
bool is_socket_port(std::string_view text) {
  if (!all_digits(text)) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the sum from overflowing however long the text is: the value
    // is at most 65535 before a step, so it reaches at most 655359. Leading zeros are accepted.
    if (value > 65535) return false;
  }
  return true;
}

std::optional<asio::ip::address_v6> parse_ipv6(std::string_view text) {
  // A scope is refused here; is_ip_socket_address cuts it off and checks it before calling this.
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = asio::ip::make_address_v6(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// "a.b.c.d:port" or "[v6]:port" / "[v6%scope]:port" in standard notation.
bool is_ip_socket_address(std::string_view text) {
  if (text.starts_with('[')) {
    // For "[::1]:25565" the bracket is found at index 4, so the port text starts at index 6 and
    // the inside is the 3 characters "::1".
    const auto close = text.find("]:");
    if (close == std::string_view::npos || !is_socket_port(text.substr(close + 2))) return false;
    std::string_view inside = text.substr(1, close - 1);
    const auto percent = inside.find('%');
    if (percent != std::string_view::npos) {
      const auto scope = inside.substr(percent + 1);
      // The limit of 10 digits keeps stoull within 64 bits, so it cannot throw; the comparison
      // then holds the scope to 32 bits.
      if (!all_digits(scope) || scope.size() > 10 || std::stoull(std::string(scope)) > 0xffffffffull) return false;
      inside = inside.substr(0, percent);
    }
    return parse_ipv6(inside).has_value();
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  return dns::parse_dotted_ipv4(text.substr(0, colon)).has_value() && is_socket_port(text.substr(colon + 1));
}

bool has_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The loop relies on next_code_point moving `pos` forward, also when it gives no code point.
    const auto cp = next_code_point(text, pos);
    if (cp && is_unicode_white_space(*cp)) return true;
  }
  return false;
}

// The list must not be empty, since the fallback dereferences its beginning. The result refers
// into the list and lives no longer than it.
const net::SocketAddress& first_ipv4_or_first(const net::AddressList& list) {
  auto chosen = std::ranges::find_if(list, [](const net::SocketAddress& a) { return a.address.is_v4(); });
  if (chosen == list.end()) chosen = list.begin();
  return *chosen;
}

std::string with_default_port(std::string_view text) { return fmt::format("{}:{}", text, default_game_port); }

std::string address_with_port(const net::SocketAddress& address, std::uint16_t port) {
  // Without the brackets the port could not be told from the last group of the address.
  if (address.address.is_v6()) return fmt::format("[{}]:{}", compressed_ipv6_text(address.address.to_v6()), port);
  return fmt::format("{}:{}", address.address.to_string(), port);
}

}  // namespace

std::string compressed_ipv6_text(const asio::ip::address_v6& address) {
  const auto bytes = address.to_bytes();
  if (address.is_v4_mapped()) {
    return fmt::format("::ffff:{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]);
  }
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best_start = -1;
  int best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long zero runs: 2001:db8:0:0:1:0:0:1
    // becomes "2001:db8::1:0:0:1".
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is written as "0"; only runs of two or more are shortened to "::".
  if (best_len < 2) best_start = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // One less than the run, because the loop's own increment steps over the last zero group.
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

Result<std::string> normalize_server_address(std::string_view input) {
  const std::string_view text = trim_white_space(input);
  if (text.empty() || text.size() > 255 || has_white_space(text)) return fail(std::string(enter_address_text));
  // A complete IP address with a port is returned as typed, with neither the address nor the port
  // rewritten.
  if (is_ip_socket_address(text)) return std::string(text);
  if (auto v4 = dns::parse_dotted_ipv4(text)) return with_default_port(v4->to_string());
  // This has to come before the split at the last colon, where a bare "::1" would be refused for
  // its missing brackets.
  if (auto v6 = parse_ipv6(text)) return fmt::format("[{}]:{}", compressed_ipv6_text(*v6), default_game_port);
  if (text.starts_with('[')) {
    // "[::1]" gets here because the socket address check wants a port and parse_ipv6 takes no
    // brackets; it only lacks the default port.
    if (text.ends_with(']')) return with_default_port(text);
    const auto split = text.rfind("]:");
    if (split == std::string_view::npos) return fail(std::string(brackets_example_text));
    if (auto bad = storage::validate_server_port(text.substr(split + 2)); !bad) return fail(std::move(bad.error()));
    return std::string(text);
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    if (auto bad = storage::validate_server_host(text); !bad) return fail(std::move(bad.error()));
    return with_default_port(text);
  }
  const auto host = text.substr(0, colon);
  // A second colon means an unbracketed IPv6 address or a mistyped one, where the start of the
  // port is unclear.
  if (host.find(':') != std::string_view::npos) return fail(std::string(brackets_text));
  if (auto bad = storage::validate_server_host(host); !bad) return fail(std::move(bad.error()));
  if (auto bad = storage::validate_server_port(text.substr(colon + 1)); !bad) return fail(std::move(bad.error()));
  return std::string(text);
}

asio::awaitable<Result<std::string>> resolve_server_address(std::string input, ServerAddressConfig config) {
  auto normalized = normalize_server_address(input);
  if (!normalized) co_return fail(std::move(normalized.error()));
  const std::string address = std::move(*normalized);
  // Every successful normalization ends in a colon and a port, so the colon is always found. An
  // IPv6 host keeps its brackets in `host`.
  const auto colon = address.rfind(':');
  const std::string host = address.substr(0, colon);
  const std::string port_text = address.substr(colon + 1);

  if (ascii_iequals(host, config.project_host)) {
    const auto lobby_port = storage::parse_unsigned_decimal(port_text, 65535);
    if (!lobby_port) co_return fail(std::string("Некорректный порт Lobby"));
    net::ResolveResult project;
    if (config.resolve_project) {
      project = co_await config.resolve_project();
    } else {
      project = co_await dns::resolve_project_host();
    }
    if (!project) co_return fail(std::move(project.error().text));
    // An empty answer is not an error: the project host then goes through the system lookup below
    // like any other name.
    if (!project->empty()) {
      co_return address_with_port(first_ipv4_or_first(*project), static_cast<std::uint16_t>(*lobby_port));
    }
  }

  // An IP text needs no query.
  if (is_ip_socket_address(address)) co_return address;
  const auto port = storage::parse_unsigned_decimal(port_text, 65535);
  if (!port) co_return fail(std::string("не удалось разрешить адрес сервера: invalid port value"));
  net::ResolveResult found;
  if (config.system_resolve) {
    found = co_await config.system_resolve(host, static_cast<std::uint16_t>(*port));
  } else {
    found = co_await net::system_resolve(host, static_cast<std::uint16_t>(*port));
  }
  if (!found) co_return fail("не удалось разрешить адрес сервера: " + found.error().text);
  if (found->empty()) co_return fail(std::string("адрес сервера не разрешился ни в один IP"));
  // The addresses found are dropped and the name is returned, so whoever connects resolves it
  // again.
  co_return address;
}

asio::awaitable<Result<std::string>> resolve_server_address(std::string input) {
  return resolve_server_address(std::move(input), ServerAddressConfig{});
}

}  // namespace qb::account
