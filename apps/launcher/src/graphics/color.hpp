#pragma once
// Colours as every draw command and text call takes them.
#include <cstdint>

namespace qb::graphics {

// Four components 0.0 to 1.0 in sRGB, alpha not premultiplied.
struct Color {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;

  friend bool operator==(const Color&, const Color&) = default;
};

// A colour from 8-bit components, as the palette is written (#RRGGBB).
constexpr Color rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha = 1.0f) {
  return Color{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
               static_cast<float>(b) / 255.0f, alpha};
}

// The frame background #0B111A: the renderer clears every frame with it.
inline constexpr Color kFrameBackground = rgb8(0x0B, 0x11, 0x1A);

}  // namespace qb::graphics
