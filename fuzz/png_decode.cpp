// PNG decoding in both modes: the embedded pictures and, in skin mode, a player's skin file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "appearance/png_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (const bool skin : {false, true}) {
    if (auto image = qb::appearance::decode_png_rgba(bytes, skin)) {
      if (image->pixels.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
    }
  }
  return 0;
}
