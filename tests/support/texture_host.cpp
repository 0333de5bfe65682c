/*
 * Answers texture requests from a table of scripted replies and draws the PNG images that tests
 * can put in it. serve() wraps image bytes in a reply and hands it to script(), which stores it by
 * hash; the server's handler looks it up there, with mutex_ guarding the table on both sides. The
 * image functions draw on a cairo surface and pass it to one shared encoder.
 */
#include "support/texture_host.hpp"

#include <cairo.h>

#include <array>
#include <stdexcept>

namespace qb::test {

TextureHostStandIn::TextureHostStandIn(const standin::TestCa& ca, std::vector<std::string> names, std::uint16_t port)
    : server_(standin::ServerOptions{.ca = &ca, .names = std::move(names), .port = port}, [this](const standin::RecordedRequest& r) {
        std::lock_guard lock(mutex_);
        const std::string prefix = "/texture/";
        const std::string path = r.path();
        if (r.method == "GET" && path.starts_with(prefix)) {
          // The key is what follows the prefix: "/texture/abc" looks up "abc". The reply is copied
          // out, so it can be served again; other methods, paths and hashes fall through to the
          // 404.
          if (auto found = replies_.find(path.substr(prefix.size())); found != replies_.end()) return found->second;
        }
        return standin::ScriptedReply::text(404, "no such texture");
      }) {}

void TextureHostStandIn::serve(const std::string& hash, std::string png) {
  auto reply = standin::ScriptedReply::text(200, std::move(png));
  // Assigning the list replaces whatever headers the text reply came with.
  reply.headers = {{"Content-Type", "image/png"}};
  script(hash, std::move(reply));
}

void TextureHostStandIn::script(const std::string& hash, standin::ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  replies_[hash] = std::move(reply);
}

namespace {

// The CRC-32 that PNG chunks use, with a table built on the first call. The register starts as all
// ones and is inverted at the end; "123456789" gives 0xCBF43926.
std::uint32_t crc32(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, as PNG stores its integers: 300 becomes 00 00 01 2C.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Takes over the surface and destroys it, so the caller must not use it afterwards. Cairo delivers
// the file in pieces, which the callback appends in order.
std::string png_of(cairo_surface_t* surface) {
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

// Pixel-exact rectangles in one colour (0xRRGGBB).
void fill(cairo_t* cr, int x, int y, int w, int h, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

}  // namespace

std::string demo_skin_png() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // A new surface is fully transparent, and later rectangles paint over earlier ones, so the large
  // areas come first and the details last.
  fill(cr, 0, 16, 56, 48, 0x2E7D6B);  // body, arms and legs: a teal tunic
  fill(cr, 0, 0, 32, 16, 0xE0A878);   // the head's six faces: skin
  // The face (8..15 × 8..15): orange hair on top, blue eyes, a mouth.
  fill(cr, 8, 8, 8, 2, 0xC8501E);
  fill(cr, 8, 10, 1, 2, 0xC8501E);
  fill(cr, 15, 10, 1, 2, 0xC8501E);
  // Each eye is two white pixels with the inner one repainted blue: columns 9 and 10 with blue at
  // 10, then 13 and 14 with blue at 13.
  fill(cr, 9, 12, 2, 1, 0xFFFFFF);
  fill(cr, 10, 12, 1, 1, 0x2850C8);
  fill(cr, 13, 12, 2, 1, 0xFFFFFF);
  fill(cr, 13, 12, 1, 1, 0x2850C8);
  fill(cr, 11, 14, 2, 1, 0x8C3C32);
  // The hat layer (40..47 × 8..15): a band across the forehead, transparent elsewhere.
  fill(cr, 40, 8, 8, 1, 0x1E3C8C);
  cairo_destroy(cr);
  return png_of(surface);
}

std::string demo_cape_png() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 32);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  fill(cr, 0, 0, 22, 17, 0x8C1E3C);
  fill(cr, 1, 1, 10, 16, 0xB4283C);
  // The emblem sits in the middle of the 10 × 16 panel, with four columns free on each side and
  // five rows above and below.
  fill(cr, 5, 6, 2, 6, 0xF0C83C);
  cairo_destroy(cr);
  return png_of(surface);
}

std::string png_fixture(std::uint32_t width, std::uint32_t height, std::size_t pad_to) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png = png_of(surface);
  // Zero means no padding; any other value is the exact size of the result in bytes.
  if (pad_to == 0) return png;
  constexpr std::size_t kIend = 12;
  // Even an empty chunk costs 12 bytes for length, type and CRC. A 200-byte image padded to 1000
  // gets 788 filler bytes, and 200 + 12 + 788 = 1000.
  if (pad_to < png.size() + 12) throw std::invalid_argument("png_fixture: no room for the padding chunk");
  const std::size_t filler = pad_to - png.size() - 12;
  // The lower-case first letter marks the chunk as ancillary, so a decoder that does not know it
  // may skip it.
  std::string chunk = "quIL" + std::string(filler, 'q');
  std::string framed;
  // The length counts the filler alone, while the CRC covers the type and the filler.
  put_u32(framed, static_cast<std::uint32_t>(filler));
  framed += chunk;
  put_u32(framed, crc32(chunk));
  // IEND must stay the last chunk, so the padding goes in just before its 12 bytes.
  png.insert(png.size() - kIend, framed);
  return png;
}

}  // namespace qb::test
