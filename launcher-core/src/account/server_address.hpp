#pragma once
// Game-server addresses: the player's (or the channel's) address text checked and normalised into
// host ":" port, then resolved into the text handed to the game. The project's own servers go through
// the project's name resolution and the game gets an IP address; any other host only has to resolve
// through the system resolver and the game gets the normalised text.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/address.hpp"
#include "qb/build_config.hpp"
#include "util/result.hpp"

namespace qb::account {

inline constexpr std::uint16_t default_game_port = 25565;

struct ServerAddressConfig {
  std::string project_host = std::string(build::project_host);
  // The full resolution of the project host; empty: dns::resolve_project_host with its defaults.
  std::function<boost::asio::awaitable<net::ResolveResult>()> resolve_project;
  // The system resolver for (host, port); empty: the operating system's, without a deadline.
  std::function<boost::asio::awaitable<net::ResolveResult>(std::string host, std::uint16_t port)> system_resolve;
};

// The normalised `ServerAddress` text, or the message for the player.
Result<std::string> normalize_server_address(std::string_view input);

// The address text for the game, or the message for the player.
boost::asio::awaitable<Result<std::string>> resolve_server_address(std::string input, ServerAddressConfig config);
// The same with the system's resolvers (a plain function: g++ 12 cannot build a defaulted config
// argument inside a co_await expression).
boost::asio::awaitable<Result<std::string>> resolve_server_address(std::string input);

// RFC 5952 text of an IPv6 address: lower-case hex, the longest run of two or more zero groups (the
// first of equal runs) as "::", an IPv4-mapped address with its dotted tail.
std::string compressed_ipv6_text(const boost::asio::ip::address_v6& address);

}  // namespace qb::account
