/*
 * Turns bytes into Base64 text and back. Both encoders share one routine and differ in alphabet
 * and padding. The decoder looks symbols up in a table built at compile time, collects their bits
 * in an accumulator, and checks length, padding and leftover bits once the text is read.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace qb {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

// Inverts the standard alphabet. Bytes outside it, '-' and '_' included, stay kInvalid, which no
// 6-bit value can equal.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::size_t i = 0; i < kStandard.size(); ++i) table[static_cast<unsigned char>(kStandard[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecode = make_table();

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Without the unsigned cast, a byte above 127 could be sign-extended and spoil the neighbouring
  // bits of n.
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    out.push_back(alphabet[n >> 6 & 63]);
    out.push_back(alphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left: 0x4D gives the 6-bit values 19 and 16, so "TQ", then "==" if padded.
  if (rest == 1) {
    const std::uint32_t n = at(i) << 16;
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8;
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    out.push_back(alphabet[n >> 6 & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  constexpr unsigned char kPad = '=';
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::size_t last_symbol_index = 0;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int acc_bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == kPad) {
      // Padding may only fill the third and fourth places of the final group.
      if (i % 4 < 2) return fail(fmt::format("Invalid symbol {}, offset {}.", c, pads > 0 ? first_pad : i));
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    // A symbol after padding is reported as a fault of the first '=', not of the symbol itself.
    if (pads > 0) return fail(fmt::format("Invalid symbol {}, offset {}.", kPad, first_pad));
    const std::uint8_t v = kDecode[c];
    if (v == kInvalid) return fail(fmt::format("Invalid symbol {}, offset {}.", c, i));
    ++symbols;
    last_symbol_index = i;
    acc = acc << 6 | v;
    acc_bits += 6;
    // For "TQ", acc is 19 << 6 | 16 = 1232 with 12 bits; 1232 >> 4 gives 77, 'M', and 4 zero bits
    // remain.
    if (acc_bits >= 8) {
      acc_bits -= 8;
      out.push_back(static_cast<char>(acc >> acc_bits & 0xFF));
      acc &= (1u << acc_bits) - 1;
    }
  }
  // A single symbol left over carries 6 bits, too few for a byte.
  if (symbols % 4 == 1) return fail(fmt::format("Invalid input length: {}", symbols));
  if ((symbols + pads) % 4 != 0) return fail("Invalid padding");
  // "TR==" leaves acc = 1 and fails here; otherwise it would decode to the same byte as "TQ==".
  if (acc_bits > 0 && acc != 0) {
    return fail(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last_symbol_index]),
                            last_symbol_index));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::string base64url_encode_unpadded(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

}  // namespace qb
