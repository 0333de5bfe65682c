// The two pictures built into the executable.
#include <gtest/gtest.h>

#include "graphics/embedded_images.hpp"
#include "graphics/png_decode.hpp"

namespace qb::graphics {
namespace {

// The values as they stand in the PNG header, before any decoding.
struct Header {
  std::uint32_t width, height;
  int bit_depth, colour_type, interlace;
};

Header header_of(std::span<const std::uint8_t> png) {
  // PNG stores integers with the highest byte first: the width 1586 is 00 00 06 32, that is 6 ×
  // 256 + 50.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
           png[at + 3];
  };
  // The 33 bytes are the signature (8), the chunk's length and type (4 + 4), 13 bytes of header
  // data and a checksum (4). The data therefore starts at offset 16.
  EXPECT_GE(png.size(), 33u);
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  return {u32(16), u32(20), png[24], png[25], png[28]};
}

TEST(EmbeddedImages, AreTheirSizesAndKinds) {
  const Header background = header_of(embedded_background_png());
  EXPECT_EQ(background.width, 1586u);
  EXPECT_EQ(background.height, 992u);
  EXPECT_EQ(background.bit_depth, 8);
  EXPECT_EQ(background.colour_type, 2);  // RGB
  EXPECT_EQ(background.interlace, 0);

  const Header logo = header_of(embedded_logo_png());
  EXPECT_EQ(logo.width, 128u);
  EXPECT_EQ(logo.height, 128u);
  EXPECT_EQ(logo.bit_depth, 8);
  EXPECT_EQ(logo.colour_type, 6);  // RGBA
  EXPECT_EQ(logo.interlace, 0);
}

TEST(EmbeddedImages, DecodeIntoSharedPixmaps) {
  const auto images = decode_embedded_images();
  ASSERT_TRUE(images) << images.error();
  EXPECT_EQ(images->background->width(), 1586);
  EXPECT_EQ(images->background->height(), 992);
  EXPECT_TRUE(images->background->opaque());
  EXPECT_EQ(images->logo->width(), 128);
  EXPECT_EQ(images->logo->height(), 128);
  // The logo has an alpha channel and must not be marked opaque, unlike the background.
  EXPECT_FALSE(images->logo->opaque());

  // The logo is a badge: transparent corners around an opaque middle.
  const auto logo = decode_png_rgba(embedded_logo_png(), false);
  ASSERT_TRUE(logo);
  // Rows are 128 pixels of four bytes with alpha last: (64, 64) gives (64 × 128 + 64) × 4 + 3 =
  // 33027.
  auto alpha = [&](int x, int y) { return logo->pixels[(static_cast<std::size_t>(y) * 128 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(127, 127), 0);
  EXPECT_EQ(alpha(64, 64), 255);
}

}  // namespace
}  // namespace qb::graphics
