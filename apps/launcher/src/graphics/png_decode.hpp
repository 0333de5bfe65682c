#pragma once
// PNG decoding for the embedded pictures and the player's skins. The decoder lives in the core
// library, where the skin and cape checks use it too; the interface knows it under this name.
#include "appearance/png_decode.hpp"

namespace qb::graphics {

using appearance::DecodedImage;
using appearance::decode_png_rgba;
using appearance::kPngMemoryLimit;

}  // namespace qb::graphics
