#pragma once
// The two pictures the launcher carries in its executable: the background art (1586 × 992, 8-bit
// RGB) and the logo (128 × 128, 8-bit RGBA), as PNG bytes in read-only data.
#include <cstdint>
#include <memory>
#include <span>

#include "graphics/pixmap.hpp"
#include "util/result.hpp"

namespace qb::graphics {

std::span<const std::uint8_t> embedded_background_png();
std::span<const std::uint8_t> embedded_logo_png();

struct EmbeddedImages {
  std::shared_ptr<const Pixmap> background;
  std::shared_ptr<const Pixmap> logo;
};

// Both pictures decoded once, ready to be shared by every frame; an error text when either fails
// (the caller ends the process: the executable itself is damaged).
Result<EmbeddedImages> decode_embedded_images();

}  // namespace qb::graphics
