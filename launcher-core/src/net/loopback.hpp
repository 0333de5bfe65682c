#pragma once
// Loopback peers of the game's line protocols: socket address texts and the loopback test.
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace qb::net {

// "a.b.c.d:port" or "[v6]:port" in the standard text form; host names are refused.
std::optional<boost::asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// An IPv4 address whose first octet is 127, or exactly ::1 (an IPv4-mapped address is not loopback).
bool is_loopback_peer(const boost::asio::ip::address& address);

}  // namespace qb::net
