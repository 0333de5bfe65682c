// UTF-8, white space, hex, digests and error texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/hex.hpp"
#include "util/sha.hpp"
#include "util/utf8.hpp"

namespace qb {
namespace {

// Checks the text helpers on fixed inputs with known answers, mostly at the edges: empty, cut
// short, invalid or past the end. The UTF-8 decoding cases form a table in which a row holds the
// input bytes, whether they are valid and their lossy decoding, and one parameterized test runs
// for each row. The other tests call the helpers directly. Inputs with a zero byte are built with
// an explicit length, as a bare literal would end there.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Utf8Case. Failures then show the row's name instead of bytes that may not be printable.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// The rows run under the suite name Cases/Utf8, apart from the plain Utf8 tests further down.
class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

// U+FFFD, the replacement character, in UTF-8.
const std::string kRep = "\xEF\xBF\xBD";

TEST_P(Utf8, ValidityAndLossyDecoding) {
  const auto& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
}

// The number of replacements depends on how far a sequence could still have been valid. After E0
// the next byte must be A0 to BF, so E0 80 AF breaks at once and gives three; E2 82 is a proper
// start of a character and gives one for both bytes. Row names become test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(
        Utf8Case{"empty", "", true, ""}, Utf8Case{"ascii", "abc", true, "abc"},
        Utf8Case{"cyrillic", "Привет", true, "Привет"},
        Utf8Case{"four_byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        Utf8Case{"nul_is_valid", std::string("a\0b", 3), true, std::string("a\0b", 3)},
        Utf8Case{"lone_continuation", "a\x80z", false, "a" + kRep + "z"},
        Utf8Case{"overlong_slash", "\xC0\xAF", false, kRep + kRep},
        Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", false, kRep + kRep + kRep},
        Utf8Case{"surrogate", "\xED\xA0\x80", false, kRep + kRep + kRep},
        Utf8Case{"above_max", "\xF4\x90\x80\x80", false, kRep + kRep + kRep + kRep},
        Utf8Case{"ff_byte", "\xFF", false, kRep},
        // A truncated sequence is one maximal subpart: one replacement, the next byte kept.
        Utf8Case{"truncated_then_ascii", "\xE2\x82z", false, kRep + "z"},
        Utf8Case{"truncated_at_end", "ab\xF0\x9F\x98", false, "ab" + kRep},
        Utf8Case{"truncated_then_lead", "\xE2\x82\xE2\x82\xAC", false, kRep + "\xE2\x82\xAC"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WhiteSpace, TrimRemovesEveryUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  // The literals are split before "a" because a hex escape takes in all hex digits that follow,
  // and a is one.
  const std::vector<Case> cases = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\xC2\x85" "a" "\xC2\xA0", "a"},                         // U+0085, U+00A0
      {"\xE1\x9A\x80" "a" "\xE2\x80\x8A", "a"},                 // U+1680, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9" "a" "\xE2\x80\xAF", "a"},     // U+2028, U+2029, U+202F
      {"\xE2\x81\x9F" "a" "\xE3\x80\x80", "a"},                 // U+205F, U+3000
      {"\xE2\x80\x8B" "a" "\xE2\x80\x8B", "\xE2\x80\x8B" "a" "\xE2\x80\x8B"},  // U+200B is no white space
      {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},                 // nor is the byte-order mark
      {"a\x80 ", "a\x80"},                                       // invalid bytes are kept
      {" \xE2\x80", "\xE2\x80"},
      {"   ", ""},
      {"\xE3\x80\x80", ""},
  };
  // Bytes that only begin a white space character stay: " \xE2\x80" loses its space and keeps the
  // other two bytes.
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << "input: " << c.in;
}

TEST(WhiteSpace, SplitDropsEmptyWords) {
  EXPECT_EQ(split_white_space(""), std::vector<std::string_view>{});
  EXPECT_EQ(split_white_space(" \t\n "), std::vector<std::string_view>{});
  EXPECT_EQ(split_white_space("a  b\tc\r\nd"), (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_EQ(split_white_space("ошибка\xE3\x80\x80сети\xC2\xA0" "x"),
            (std::vector<std::string_view>{"ошибка", "сети", "x"}));
  // The invalid byte neither splits the word nor gets replaced.
  EXPECT_EQ(split_white_space("a\x80 b"), (std::vector<std::string_view>{"a\x80", "b"}));
}

TEST(Utf8, CharacterCountAndBoundary) {
  EXPECT_EQ(utf8_char_count("Привет"), 6u);
  // A stray byte counts as one character.
  EXPECT_EQ(utf8_char_count("a\x80"), 2u);
  const std::string text = "aбв";  // 1 + 2 + 2 bytes
  EXPECT_EQ(utf8_floor_boundary(text, 0), 0u);
  EXPECT_EQ(utf8_floor_boundary(text, 1), 1u);
  // Characters start at offsets 0, 1 and 3. Offset 2 lies inside the second one and moves back to
  // 1, as 4 moves back to 3; anything past the end becomes the length, 5.
  EXPECT_EQ(utf8_floor_boundary(text, 2), 1u);
  EXPECT_EQ(utf8_floor_boundary(text, 3), 3u);
  EXPECT_EQ(utf8_floor_boundary(text, 4), 3u);
  EXPECT_EQ(utf8_floor_boundary(text, 99), 5u);
}

TEST(Utf8, AsciiLowerLeavesOtherBytes) {
  EXPECT_EQ(ascii_lower("AuThOrIzation: ПРИВЕТ"), "authorization: ПРИВЕТ");
  EXPECT_TRUE(ascii_iequals("Cookie:", "cOOKIE:"));
  EXPECT_FALSE(ascii_iequals("Cookie", "Cookie:"));
}

TEST(Hex, EncodeAndDecode) {
  EXPECT_EQ(hex_encode(std::string("\x00\x01\xAB\xFF", 4)), "0001abff");
  EXPECT_EQ(hex_decode("0001abFF"), std::string("\x00\x01\xAB\xFF", 4));
  // Empty input is valid and differs from the nullopt of a failed decode.
  EXPECT_EQ(hex_decode(""), std::string());
  EXPECT_EQ(hex_decode("abc"), std::nullopt);
  EXPECT_EQ(hex_decode("zz"), std::nullopt);
  // A "0x" prefix isn't skipped; x is simply no hex digit.
  EXPECT_EQ(hex_decode("0x"), std::nullopt);
  EXPECT_TRUE(is_lower_hex_digit('f'));
  EXPECT_FALSE(is_lower_hex_digit('F'));
  EXPECT_TRUE(is_hex_digit('F'));
  EXPECT_FALSE(is_hex_digit('g'));
}

TEST(Sha, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The incremental form gives the same digest whatever the pieces.
  const std::string text(100000, 'q');
  Sha256 h;
  // One byte first puts the next piece out of step with SHA-256's 64-byte blocks; 1 + 65535 =
  // 65536 ends on a block edge again, and the last 34464 bytes end inside a block.
  h.update(text.substr(0, 1));
  h.update(text.substr(1, 65535));
  h.update(text.substr(65536));
  EXPECT_EQ(digest_to_hex(h.finish()), sha256_hex(text));
}

TEST(ErrorText, ContextAndOsErrors) {
  EXPECT_EQ(error_with_context("Манифест", "Invalid padding"), "Манифест: Invalid padding");
  // The separator is written even when both parts are empty.
  EXPECT_EQ(error_with_context("", ""), ": ");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace qb
