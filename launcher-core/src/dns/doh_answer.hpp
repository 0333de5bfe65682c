#pragma once
// Judging the records of a DNS-over-HTTPS JSON answer. Includes nlohmann: only the resolver and its
// tests need it.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/address.hpp"
#include "qb/build_config.hpp"

namespace qb::dns {

// One accepted A record: its address (port 0) and its TTL in seconds.
struct DohAnswer {
  net::SocketAddress address;
  std::uint64_t ttl = 0;
};

// Judges one element of the answer's "Answer" array: an object, "type" the integer 1, "name" the
// project host (without case, every trailing "." removed, not empty), then parse_doh_answer_data.
std::optional<DohAnswer> read_doh_answer(const nlohmann::json& element,
                                         std::string_view project_host = build::project_host);

// Reads "data" (a dotted-decimal IPv4 text of at most 15 characters, no leading zeros) and "TTL" (a
// non-negative integer, else 0) of an element already judged to be an A record of the project host.
std::optional<DohAnswer> parse_doh_answer_data(const nlohmann::json& element);

// A strict dotted-decimal IPv4 address: four parts 0 to 255, no leading zero in a part of two or
// more digits, nothing else.
std::optional<boost::asio::ip::address_v4> parse_dotted_ipv4(std::string_view text);

}  // namespace qb::dns
