#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// Lower-case hex of the bytes.
std::string hex_encode(std::string_view bytes);

// Bytes of a hex text (either case); none when the text is not an even run of hex digits.
std::optional<std::string> hex_decode(std::string_view text);

bool is_hex_digit(char c);
bool is_lower_hex_digit(char c);

}  // namespace qb
