#include "net/loopback.hpp"

#include <charconv>
#include <string>

namespace qb::net {

namespace asio = boost::asio;

std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
  boost::system::error_code parse_error;
  asio::ip::address address;
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
    // A zone or an embedded scope is no loopback listener of ours.
    if (host.find('%') != std::string_view::npos) return std::nullopt;
    address = asio::ip::make_address_v6(std::string(host), parse_error);
  } else {
    address = asio::ip::make_address_v4(std::string(host), parse_error);
  }
  if (parse_error) return std::nullopt;
  return asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
}

bool is_loopback_peer(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == asio::ip::address_v6::loopback();
}

}  // namespace qb::net
