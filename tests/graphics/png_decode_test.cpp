// PNG decoding: the kinds of PNG the launcher meets, the skin sizes and damaged data.
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/result_check.hpp"
#include "graphics/png_decode.hpp"

namespace qb::graphics {
namespace {

// Feeds PNG bytes built in memory to decode_png_rgba and checks the eight-bit RGBA pixels or the
// error text that comes back. A PngSpec describes an image, encode turns it into a file, and the
// decoder's second argument switches the skin size rule on. Later tests cut or corrupt such a
// file, and the last one assembles its files chunk by chunk so that the header can claim a size
// the data does not have. Errors are told apart by text: kSkinSizeText for a wrong skin size, the
// library's own strings for unreadable data.
const std::string kSkinSizeText = "Для скина нужен PNG размером 64 × 64 или 64 × 32.";

// The tests fill this by position, so the order of the fields matters. Giving just a width and
// height leaves an 8-bit RGBA image.
struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t colour_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  std::uint8_t bit_depth = 8;
  // The length has to fit the size, type and depth: a 2 × 1 RGB image takes six bytes, while eight
  // 1-bit grey pixels share one.
  std::vector<std::uint8_t> samples;  // in the PNG's own format; 16-bit samples in host order
  std::vector<std::array<std::uint8_t, 3>> palette;
  // Alpha for the leading palette entries. Entries past the end of this list stay opaque, so {128}
  // with two colours changes just the first.
  std::vector<std::uint8_t> palette_alpha;
  bool interlaced = false;
};

// Encodes a test image with the same library's encoder.
std::vector<std::uint8_t> encode(const PngSpec& spec) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // No output stream is set, so without this option the encoder has nowhere to write and
  // spng_get_png_buffer has nothing to return.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{spec.width, spec.height, spec.bit_depth, spec.colour_type, 0, 0,
                 static_cast<std::uint8_t>(spec.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE)};
  // The header goes in before the palette, and the palette before its transparency, because the
  // library checks each against what was set earlier. A failed EXPECT here marks the test as
  // failed but lets encoding go on.
  EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  if (!spec.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(spec.palette.size());
    for (std::size_t i = 0; i < spec.palette.size(); ++i) {
      plte.entries[i] = {spec.palette[i][0], spec.palette[i][1], spec.palette[i][2], 0};
    }
    EXPECT_EQ(spng_set_plte(ctx, &plte), 0);
  }
  if (!spec.palette_alpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<std::uint32_t>(spec.palette_alpha.size());
    std::memcpy(trns.type3_alpha, spec.palette_alpha.data(), spec.palette_alpha.size());
    EXPECT_EQ(spng_set_trns(ctx, &trns), 0);
  }
  // SPNG_FMT_PNG means the samples are already in the format the header names, so no conversion of
  // colour type takes place. Finalizing writes the closing chunk.
  const int rc = spng_encode_image(ctx, spec.samples.data(), spec.samples.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
  EXPECT_EQ(rc, 0) << spng_strerror(rc);
  std::size_t size = 0;
  int error = 0;
  auto* bytes = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  std::vector<std::uint8_t> out(bytes, bytes + size);
  // Fetching the buffer passes its ownership to the caller. Freeing the context would not release
  // it, and the copy into out has to come first.
  std::free(bytes);
  spng_ctx_free(ctx);
  return out;
}

// Makes a repeatable pattern, so a second call with the same size gives the expected pixels again.
// Values wrap at 256: byte 37 is 259, stored as 3. Alpha varies too, so a decoder that multiplied
// colour by alpha would fail the comparison.
PngSpec rgba(std::uint32_t w, std::uint32_t h) {
  PngSpec spec{w, h};
  spec.samples.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < spec.samples.size(); ++i) spec.samples[i] = static_cast<std::uint8_t>(i * 7);
  return spec;
}

TEST(DecodePng, GreyOfTwoPixels) {
  PngSpec spec{2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {10, 200}};
  const auto image = decode_png_rgba(encode(spec), false);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{10, 10, 10, 255, 200, 200, 200, 255}));
}

TEST(DecodePng, EveryColourTypeComesOutAsEightBitRgba) {
  struct Case {
    const char* name;
    PngSpec spec;
    std::vector<std::uint8_t> rgba;
  };
  // The decoder is expected to keep the high byte, not to round: 0x00FF becomes 0x00, though the
  // nearest eight-bit value would be 1. Copying with memcpy keeps the host byte order that the
  // encoder expects.
  const std::uint16_t deep[] = {0x1234, 0xABCD, 0x00FF, 0xFF00};  // one 16-bit RGBA pixel
  std::vector<std::uint8_t> deep_bytes(sizeof deep);
  std::memcpy(deep_bytes.data(), deep, sizeof deep);
  // In the 1-bit case the highest bit is the leftmost pixel, and a set bit widens to 255. The
  // palette cases use the indices 1, 0, so the second colour has to come out first.
  const Case cases[] = {
      {"rgba", {1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {1, 2, 3, 4}}, {1, 2, 3, 4}},
      {"rgb", {2, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {1, 2, 3, 4, 5, 6}}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"grey and alpha", {1, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {90, 30}}, {90, 90, 90, 30}},
      {"16-bit rgba", {1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, deep_bytes}, {0x12, 0xAB, 0x00, 0xFF}},
      {"1-bit grey", {8, 1, SPNG_COLOR_TYPE_GRAYSCALE, 1, {0b10100000}},
       {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255,
        0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"palette", {2, 1, SPNG_COLOR_TYPE_INDEXED, 8, {1, 0}, {{{10, 20, 30}}, {{40, 50, 60}}}, {}},
       {40, 50, 60, 255, 10, 20, 30, 255}},
      {"palette with transparency",
       {2, 1, SPNG_COLOR_TYPE_INDEXED, 8, {1, 0}, {{{10, 20, 30}}, {{40, 50, 60}}}, {128}},
       {40, 50, 60, 255, 10, 20, 30, 128}},
      {"interlaced rgb", {1, 2, SPNG_COLOR_TYPE_TRUECOLOR, 8, {7, 8, 9, 10, 11, 12}, {}, {}, true},
       {7, 8, 9, 255, 10, 11, 12, 255}},
  };
  for (const auto& c : cases) {
    const auto image = decode_png_rgba(encode(c.spec), false);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->pixels, c.rgba) << c.name;
  }
}

TEST(DecodePng, SkinModeTakesOnly64By64And64By32) {
  for (const auto& [w, h] : {std::pair{64u, 64u}, std::pair{64u, 32u}}) {
    const auto image = decode_png_rgba(encode(rgba(w, h)), true);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->pixels.size(), std::size_t{w} * h * 4);
    EXPECT_EQ(image->pixels, rgba(w, h).samples);
  }
  // A right width with a wrong height, a larger square, and an allowed size with its sides
  // swapped.
  for (const auto& [w, h] : {std::pair{64u, 48u}, std::pair{128u, 128u}, std::pair{32u, 64u}}) {
    const auto image = decode_png_rgba(encode(rgba(w, h)), true);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), kSkinSizeText);
    // Outside skin mode every size goes.
    EXPECT_TRUE(decode_png_rgba(encode(rgba(w, h)), false));
  }
}

TEST(DecodePng, AWrongSkinSizeIsRefusedBeforeThePixelsAreRead) {
  // Only the header of a 64 × 48 image and then garbage: the size is what is reported.
  std::vector<std::uint8_t> bytes = encode(rgba(64, 48));
  // 8 bytes of signature, then 4 of length, 4 of type, 13 of data and 4 of CRC make 33.
  bytes.resize(33);  // signature and IHDR
  bytes.insert(bytes.end(), 40, 0xEE);
  const auto skin = decode_png_rgba(bytes, true);
  ASSERT_FALSE(skin);
  EXPECT_EQ(skin.error(), kSkinSizeText);
  // Without the size rule the same bytes fail on the garbage, which shows that the skin error
  // above came before the decoder reached it.
  EXPECT_FALSE(decode_png_rgba(bytes, false));
}

TEST(DecodePng, DamagedDataGivesTheDecodersTextAndNoImage) {
  // 64 × 64 is a valid skin size, so in skin mode the size cannot be the reason for a refusal.
  const std::vector<std::uint8_t> good = encode(rgba(64, 64));
  std::vector<std::vector<std::uint8_t>> damaged;
  damaged.push_back({});
  const std::string text = "this is a text file and not a picture at all";
  damaged.emplace_back(text.begin(), text.end());
  damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  // Cut in the middle of the compressed pixels.
  const auto idat = std::search(good.begin(), good.end(), std::begin("IDAT"), std::end("IDAT") - 1);
  ASSERT_NE(idat, good.end());
  // The chunk length is the big-endian number in the four bytes before the type name; the data
  // starts four bytes after the start of that name.
  const std::size_t idat_length = std::size_t{idat[-4]} << 24 | std::size_t{idat[-3]} << 16 |
                                  std::size_t{idat[-2]} << 8 | idat[-1];
  damaged.emplace_back(good.begin(), idat + 4 + static_cast<std::ptrdiff_t>(idat_length / 2));
  auto flipped = good;
  flipped[flipped.size() / 2] ^= 0xFF;  // inside the image data: a CRC mismatch
  damaged.push_back(flipped);
  for (const auto& bytes : damaged) {
    for (const bool skin : {false, true}) {
      const auto image = decode_png_rgba(bytes, skin);
      ASSERT_FALSE(image) << bytes.size();
      EXPECT_FALSE(image.error().empty());
      EXPECT_NE(image.error(), kSkinSizeText);
    }
  }
  // Index 1 is the plain text, so this depends on the order of the pushes above.
  EXPECT_EQ(test::error_of(decode_png_rgba(damaged[1], false)), spng_strerror(SPNG_ESIGNATURE));
}

// A PNG whose header claims more pixels than the decoder may hold: refused before any pixel buffer
// is allocated, with the decoder's limit text (as an oversize chunk gets it).
TEST(PngDecode, AHeaderClaimingTooManyPixelsIsRefusedBeforeAllocating) {
  // The CRC-32 that PNG chunks carry, computed bit by bit. Subtracting the low bit from zero gives
  // a mask of all ones or all zeros, so the polynomial is mixed in just when that bit was set.
  const auto crc32 = [](std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto png_claiming = [&](std::uint32_t width, std::uint32_t height) {
    // The explicit length of 5 keeps the zero bytes; as a plain C string the literal would end
    // after its second byte.
    const std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
    const std::string idat = "IDAT" + std::string(80, '\0');
    // Each CRC covers the chunk's type and data but not its length. The checksums are right, so
    // the claimed size is what gets refused, not a damaged header.
    const std::string file = "\x89PNG\r\n\x1a\n" + be32(13) + ihdr + be32(crc32(ihdr)) + be32(80) + idat +
                             be32(crc32(idat));
    return std::vector<std::uint8_t>(file.begin(), file.end());
  };
  // At four bytes a pixel the first size needs just over 1 GiB. The second would wrap to 4 bytes
  // in 32-bit arithmetic. The third is 16,781,312 pixels, one column more than 4096 × 4096.
  for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{512, 524800},
                                      {1073741823, 2147483647}, {4097, 4096}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const auto image = decode_png_rgba(png_claiming(width, height), false);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), spng_strerror(SPNG_ECHUNK_LIMITS));
  }
}

}  // namespace
}  // namespace qb::graphics
