#pragma once
// Socket addresses as the name resolvers hand them to the HTTP client, and the pluggable resolver
// interface itself. Kept free of the heavy Asio headers: only the address types are needed here.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

namespace qb::net {

// An IPv4 or IPv6 address with a port. Resolvers give port 0; the client puts the URL's port in.
struct SocketAddress {
  boost::asio::ip::address address;
  std::uint16_t port = 0;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

using AddressList = std::vector<SocketAddress>;

// "1.2.3.4:port" or "[v6]:port" (the compressed IPv6 form).
std::string socket_address_text(const SocketAddress& address);

// A failed lookup: whether it timed out, and the text to show ("timed out" for a time-out).
struct ResolveError {
  bool timed_out = false;
  std::string text;
};

using ResolveResult = std::expected<AddressList, ResolveError>;

// The client's pluggable name resolver: called with the URL's host name for every new connection to
// a named host (never for an IP literal); the pending lookup yields the addresses to try, in order.
using NameResolver = std::function<boost::asio::awaitable<ResolveResult>(std::string host)>;

// The operating system's resolver for (host, port), run on a small blocking pool so a stuck query
// never holds a runtime thread. No deadline of its own: the caller bounds it when it needs to. The
// system's order is kept, duplicates included; an empty answer is an empty list, not an error.
boost::asio::awaitable<ResolveResult> system_resolve(std::string host, std::uint16_t port = 0);

// system_resolve bounded by a deadline: past it the result is a time-out ("timed out") and the
// query's own outcome is ignored.
boost::asio::awaitable<ResolveResult> system_resolve_within(std::string host, std::uint16_t port,
                                                            std::chrono::milliseconds limit);

// A NameResolver that asks the system resolver with no deadline.
NameResolver system_name_resolver();

}  // namespace qb::net
