#include <gtest/gtest.h>

#include <string>

#include "util/base64.hpp"
#include "platform/random.hpp"

namespace qb {
namespace {

struct DecodeCase {
  const char* name;
  std::string text;
  std::string bytes;  // expected bytes on success
  std::string error;  // expected failure text; empty for success
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, GivesTheBytesOrTheExactText) {
  const auto& c = GetParam();
  const auto got = base64_decode(c.text);
  if (c.error.empty()) {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.bytes);
  } else {
    ASSERT_FALSE(got.has_value()) << "decoded to " << got->size() << " bytes";
    EXPECT_EQ(got.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    ::testing::Values(
        DecodeCase{"empty", "", "", ""},
        DecodeCase{"one_byte", "Zg==", "f", ""},
        DecodeCase{"two_bytes", "Zm8=", "fo", ""},
        DecodeCase{"three_bytes", "Zm9v", "foo", ""},
        DecodeCase{"six_bytes", "Zm9vYmFy", "foobar", ""},
        DecodeCase{"high_bytes", "/+8A", std::string("\xFF\xEF\x00", 3), ""},
        // Characters outside the alphabet: the code as a decimal number, the offset from 0.
        DecodeCase{"line_feed_inside", "Zm9v\nYmFy", "", "Invalid symbol 10, offset 4."},
        DecodeCase{"trailing_line_feed", "Zm9vYmFy\n", "", "Invalid symbol 10, offset 8."},
        DecodeCase{"blank", "Zm9v YmFy", "", "Invalid symbol 32, offset 4."},
        DecodeCase{"url_safe_minus", "-_8A", "", "Invalid symbol 45, offset 0."},
        DecodeCase{"url_safe_underscore", "A_8A", "", "Invalid symbol 95, offset 1."},
        DecodeCase{"non_ascii_byte", "Zm\xC3\xA9", "", "Invalid symbol 195, offset 2."},
        // "=" out of place.
        DecodeCase{"pad_in_first_place", "=AAA", "", "Invalid symbol 61, offset 0."},
        DecodeCase{"pad_in_second_place", "A===", "", "Invalid symbol 61, offset 1."},
        DecodeCase{"three_pads_after_group", "AAAAA===", "", "Invalid symbol 61, offset 5."},
        DecodeCase{"symbol_after_pad", "AA=A", "", "Invalid symbol 61, offset 2."},
        DecodeCase{"pad_in_the_middle", "Zg==Zm9v", "", "Invalid symbol 61, offset 2."},
        DecodeCase{"one_pad_then_group", "Zm8=Zm9v", "", "Invalid symbol 61, offset 3."},
        DecodeCase{"pad_after_full_group", "Zm9v=", "", "Invalid symbol 61, offset 4."},
        DecodeCase{"pad_spills_into_next_group", "Zm8==", "", "Invalid symbol 61, offset 3."},
        DecodeCase{"two_pads_spill", "AA===", "", "Invalid symbol 61, offset 2."},
        // A final group of a single symbol: the count of symbols read.
        DecodeCase{"single_symbol", "A", "", "Invalid input length: 1"},
        DecodeCase{"five_symbols", "Zm9vY", "", "Invalid input length: 5"},
        DecodeCase{"nine_symbols", "Zm9vYmFyY", "", "Invalid input length: 9"},
        // Padding missing or not canonical.
        DecodeCase{"two_symbols_unpadded", "Zg", "", "Invalid padding"},
        DecodeCase{"two_symbols_one_pad", "Zg=", "", "Invalid padding"},
        DecodeCase{"three_symbols_unpadded", "Zm8", "", "Invalid padding"},
        DecodeCase{"manifest_without_trailing_pad", "Zm9vYmE", "", "Invalid padding"},
        // Unused low bits of the last symbol must be zero.
        DecodeCase{"last_bits_in_two_symbol_group", "Zh==", "", "Invalid last symbol 104, offset 1."},
        DecodeCase{"last_bits_in_three_symbol_group", "Zm9=", "", "Invalid last symbol 57, offset 2."},
        DecodeCase{"last_bits_after_full_groups", "Zm9vZh==", "", "Invalid last symbol 104, offset 5."},
        // Padding is judged before the unused bits.
        DecodeCase{"bad_padding_wins_over_bits", "Zh", "", "Invalid padding"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Base64, EncodeAndDecodeRoundTripEveryLength) {
  for (std::size_t n = 0; n <= 64; ++n) {
    const std::string bytes = random_bytes(n);
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    const auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << back.error() << " for length " << n;
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64, StandardEncoderKnownValues) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
}

TEST(Base64, UrlSafeEncoderHasNoPaddingAndUrlSymbols) {
  EXPECT_EQ(base64url_encode_unpadded(""), "");
  EXPECT_EQ(base64url_encode_unpadded("f"), "Zg");
  EXPECT_EQ(base64url_encode_unpadded("fo"), "Zm8");
  EXPECT_EQ(base64url_encode_unpadded("foo"), "Zm9v");
  EXPECT_EQ(base64url_encode_unpadded(std::string("\xFB\xFF\xBF", 3)), "-_-_");
  // 32 bytes, as a code verifier: 43 symbols, no "=".
  const std::string text = base64url_encode_unpadded(random_bytes(32));
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

}  // namespace
}  // namespace qb
