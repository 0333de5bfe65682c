#pragma once
// The interface's symbols: small line drawings of straight segments, circles and rounded rectangles
// in the colour of the text beside them.
#include <cstdint>

#include "graphics/draw_list.hpp"

namespace qb::graphics {

enum class IconKind : std::uint8_t {
  House = 0,
  Globe = 1,
  Sliders = 2,
  Play = 3,
  Person = 4,
  Server = 5,
  Terminal = 6,
  Check = 7,
  MinimizeBar = 8,
  Cross = 9,
  Arrow = 10,
  Folder = 11,
};

// Where a caller's argument allows no icon.
inline constexpr std::uint8_t kNoIcon = 255;

// Appends the icon's commands, centred at (cx, cy) in logical pixels, in the colour given: circles,
// boxes, ellipses and dots as they come, then one stroke (width 1.6) of all its path pieces.
void draw_icon(Canvas& canvas, IconKind icon, double cx, double cy, Color color);

}  // namespace qb::graphics
