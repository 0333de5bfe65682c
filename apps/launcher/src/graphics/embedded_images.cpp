#include "graphics/embedded_images.hpp"

#include <cstddef>

#include "graphics/png_decode.hpp"

namespace qb::graphics {

namespace assets {
extern const unsigned char background_png[];
extern const std::size_t background_png_size;
extern const unsigned char logo_png[];
extern const std::size_t logo_png_size;
}  // namespace assets

std::span<const std::uint8_t> embedded_background_png() {
  return {assets::background_png, assets::background_png_size};
}

std::span<const std::uint8_t> embedded_logo_png() { return {assets::logo_png, assets::logo_png_size}; }

namespace {

Result<std::shared_ptr<const Pixmap>> decode_pixmap(std::span<const std::uint8_t> png) {
  auto image = decode_png_rgba(png, false);
  if (!image) return fail(std::move(image.error()));
  return Pixmap::from_rgba(image->width, image->height, image->pixels);
}

}  // namespace

Result<EmbeddedImages> decode_embedded_images() {
  auto background = decode_pixmap(embedded_background_png());
  if (!background) return fail(std::move(background.error()));
  auto logo = decode_pixmap(embedded_logo_png());
  if (!logo) return fail(std::move(logo.error()));
  return EmbeddedImages{std::move(*background), std::move(*logo)};
}

}  // namespace qb::graphics
