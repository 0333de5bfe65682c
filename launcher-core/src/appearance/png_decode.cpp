#include "appearance/png_decode.hpp"

#include <spng.h>

#include <cstddef>
#include <limits>
#include <memory>

namespace qb::appearance {

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

std::string decoder_text(int code) { return spng_strerror(code); }

using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// A decoder over the bytes with the memory limit set, and the header read.
Result<Context> open_png(std::span<const std::uint8_t> bytes, spng_ihdr& ihdr) {
  Context ctx(spng_ctx_new(0));
  if (!ctx) return fail(decoder_text(SPNG_EMEM));
  if (int rc = spng_set_chunk_limits(ctx.get(), kPngMemoryLimit, kPngMemoryLimit); rc != 0) {
    return fail(decoder_text(rc));
  }
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); rc != 0) {
    return fail(decoder_text(rc));
  }
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) return fail(decoder_text(rc));
  return ctx;
}

}  // namespace

Result<PngSize> read_png_size(std::span<const std::uint8_t> bytes) {
  spng_ihdr ihdr{};
  auto ctx = open_png(bytes, ihdr);
  if (!ctx) return fail(std::move(ctx.error()));
  return PngSize{ihdr.width, ihdr.height};
}

Result<DecodedImage> decode_png_rgba(std::span<const std::uint8_t> bytes, bool skin_mode) {
  spng_ihdr ihdr{};
  auto opened = open_png(bytes, ihdr);
  if (!opened) return fail(std::move(opened.error()));
  Context ctx = std::move(*opened);

  if (skin_mode && !(ihdr.width == 64 && (ihdr.height == 64 || ihdr.height == 32))) {
    return fail("Для скина нужен PNG размером 64 × 64 или 64 × 32.");
  }

  // Every colour type comes out as 8-bit RGBA once expanded and stripped to 8 bits per sample: four
  // bytes per pixel.
  std::uint64_t row = 0;
  std::uint64_t size = 0;
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  if (__builtin_mul_overflow(std::uint64_t{ihdr.width}, std::uint64_t{4}, &row) ||
      __builtin_mul_overflow(row, std::uint64_t{ihdr.height}, &size) || size > kLargest) {
    return fail("Недопустимый размер PNG");
  }
  // The output is the decoder's memory too: a header may claim far more pixels than the file holds,
  // so an image whose pixels would pass the memory limit gives the decoder's own limit text before
  // anything is allocated.
  if (size > kPngMemoryLimit) return fail(decoder_text(SPNG_ECHUNK_LIMITS));

  DecodedImage image{ihdr.width, ihdr.height, {}};
  image.pixels.assign(static_cast<std::size_t>(size), 0);
  if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_RGBA8,
                                 SPNG_DECODE_TRNS);
      rc != 0) {
    return fail(decoder_text(rc));
  }
  // The decoder stops as soon as it has every row, before the checksums at the end of the image data
  // and the chunks after it; reading on to the end is what tells damaged or cut-off files apart.
  if (int rc = spng_decode_chunks(ctx.get()); rc != 0) return fail(decoder_text(rc));
  return image;
}

}  // namespace qb::appearance
