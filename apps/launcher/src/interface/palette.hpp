/*
 * Gives the drawing code compile-time colour constants, with a helper to derive translucent
 * variants.
 */
#pragma once
// The interface's colours.
#include "graphics/color.hpp"

namespace qb::ui::palette {

using graphics::Color;
using graphics::rgb8;

inline constexpr Color kText = rgb8(0xF9, 0xF6, 0xFF);
inline constexpr Color kSecondary = rgb8(0xCB, 0xD0, 0xE5);
inline constexpr Color kAccent = rgb8(0xD9, 0xCA, 0xFF);
inline constexpr Color kCloseHot = rgb8(0xFF, 0xAB, 0xB7);
inline constexpr Color kPrimaryContent = rgb8(0x1E, 0x17, 0x37);
inline constexpr Color kAccountTeal = rgb8(0xC2, 0xE9, 0xE9);

// Replaces the alpha instead of multiplying it: whatever alpha c had is dropped.
inline constexpr Color with_alpha(Color c, float a) { return Color{c.r, c.g, c.b, a}; }

}  // namespace qb::ui::palette
