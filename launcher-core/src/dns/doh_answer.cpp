/*
 * Turns one record of a JSON DNS answer into an IPv4 address with a lifetime, or into nothing.
 * read_doh_answer checks the record's type and name, then hands it to parse_doh_answer_data, which
 * reads the address through parse_dotted_ipv4 and the TTL after it. Each field's presence and JSON
 * type are tested before its value is read, so a wrongly shaped record is refused without an
 * exception.
 */
#include "dns/doh_answer.hpp"

#include <string>

#include "util/utf8.hpp"

namespace qb::dns {

std::optional<boost::asio::ip::address_v4> parse_dotted_ipv4(std::string_view text) {
  boost::asio::ip::address_v4::bytes_type bytes{};
  std::size_t part = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = pos;
    unsigned value = 0;
    // At most three digits are taken, so value cannot pass 999. In "1234.0.0.1" the 4 then stands
    // where a dot is required, and the text is refused.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    bytes[part] = static_cast<unsigned char>(value);
    ++part;
    if (part == 4) break;
    if (pos >= text.size() || text[pos] != '.') return std::nullopt;
    ++pos;
  }
  if (pos != text.size()) return std::nullopt;
  return boost::asio::ip::address_v4(bytes);
}

std::optional<DohAnswer> read_doh_answer(const nlohmann::json& element, std::string_view project_host) {
  if (!element.is_object()) return std::nullopt;
  const auto type = element.find("type");
  if (type == element.end() || !type->is_number_integer() || type->get<std::int64_t>() != 1) return std::nullopt;
  const auto name = element.find("name");
  if (name == element.end() || !name->is_string()) return std::nullopt;
  std::string_view text = name->get_ref<const std::string&>();
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || !ascii_iequals(text, project_host)) return std::nullopt;
  return parse_doh_answer_data(element);
}

std::optional<DohAnswer> parse_doh_answer_data(const nlohmann::json& element) {
  const auto data = element.find("data");
  if (data == element.end() || !data->is_string()) return std::nullopt;
  const auto& text = data->get_ref<const std::string&>();
  if (text.size() > 15) return std::nullopt;
  const auto address = parse_dotted_ipv4(text);
  if (!address) return std::nullopt;
  std::uint64_t ttl = 0;
  const auto found = element.find("TTL");
  if (found != element.end()) {
    // A missing, negative or fractional TTL leaves 0; the address is still accepted.
    if (found->is_number_unsigned()) {
      ttl = found->get<std::uint64_t>();
    } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
      ttl = static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
  }
  return DohAnswer{net::SocketAddress{*address, 0}, ttl};
}

}  // namespace qb::dns
