#include "client_install/download_temp_names.hpp"

#include <cstdint>
#include "util/decimal.hpp"

namespace qb::client_install {

bool is_download_temp_suffix(std::string_view text) {
  if (text.size() != 16) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool parse_download_temp_name(std::string_view expected, std::string_view name) {
  constexpr std::string_view kMarker = ".download-";
  const auto pos = name.rfind(kMarker);
  if (pos == std::string_view::npos || pos != expected.size() || !name.starts_with(expected)) return false;
  const std::string_view digits = name.substr(pos + kMarker.size());
  const auto value = parse_decimal_digits(digits, 4294967295ULL);
  return value && *value >= 1;
}

}  // namespace qb::client_install
