#pragma once
// UTF-8 and text helpers. Texts are UTF-8 byte strings throughout the system.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

bool is_valid_utf8(std::string_view bytes);

// The bytes decoded as UTF-8, every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes one scalar value at pos and advances pos; none (pos advanced past the bad subsequence) when
// the bytes there are not valid UTF-8.
std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

// Words separated by runs of Unicode white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

// Number of Unicode scalar values (invalid bytes count one each).
std::size_t utf8_char_count(std::string_view text);

// The largest length <= max that ends on a character boundary of the text.
std::size_t utf8_floor_boundary(std::string_view text, std::size_t max);

// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);

bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace qb
