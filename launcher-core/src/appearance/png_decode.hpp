#pragma once
// PNG decoding for the embedded pictures and the player's skins.
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace qb::appearance {

// Width × height pixels, rows from the top, each R, G, B, A (straight alpha), one byte each.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The decoder may use at most this much memory for the chunks it reads.
inline constexpr std::size_t kPngMemoryLimit = 67108864;

// Decodes the PNG into 8-bit RGBA: palettes, low-bit grey and transparency chunks expanded, 16-bit
// samples reduced to 8 bits. Errors are the decoder's own texts; in skin mode an image that is not
// 64 × 64 or 64 × 32 is refused before its pixels are read with
// "Для скина нужен PNG размером 64 × 64 или 64 × 32."; a pixel buffer too large to address gives
// "Недопустимый размер PNG".
Result<DecodedImage> decode_png_rgba(std::span<const std::uint8_t> bytes, bool skin_mode);

// Width and height from the PNG header, read under the same memory limit; nothing is decoded. The
// errors are the decoder's own texts.
struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<PngSize> read_png_size(std::span<const std::uint8_t> bytes);

}  // namespace qb::appearance
