#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace qb {

// A non-empty run of ASCII digits as a number no larger than `max`; none for anything else (a sign,
// blanks, an overflow).
std::optional<std::uint64_t> parse_decimal_digits(std::string_view text, std::uint64_t max);

}  // namespace qb
