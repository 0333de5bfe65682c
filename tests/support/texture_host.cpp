#include "support/texture_host.hpp"

#include <cairo.h>

#include <array>
#include <stdexcept>

namespace qb::test {

TextureHostStandIn::TextureHostStandIn(const standin::TestCa& ca, std::vector<std::string> names)
    : server_(standin::ServerOptions{.ca = &ca, .names = std::move(names)}, [this](const standin::RecordedRequest& r) {
        std::lock_guard lock(mutex_);
        const std::string prefix = "/texture/";
        const std::string path = r.path();
        if (r.method == "GET" && path.starts_with(prefix)) {
          if (auto found = replies_.find(path.substr(prefix.size())); found != replies_.end()) return found->second;
        }
        return standin::ScriptedReply::text(404, "no such texture");
      }) {}

void TextureHostStandIn::serve(const std::string& hash, std::string png) {
  auto reply = standin::ScriptedReply::text(200, std::move(png));
  reply.headers = {{"Content-Type", "image/png"}};
  script(hash, std::move(reply));
}

void TextureHostStandIn::script(const std::string& hash, standin::ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  replies_[hash] = std::move(reply);
}

namespace {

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

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::string png_fixture(std::uint32_t width, std::uint32_t height, std::size_t pad_to) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  if (pad_to == 0) return png;
  constexpr std::size_t kIend = 12;
  if (pad_to < png.size() + 12) throw std::invalid_argument("png_fixture: no room for the padding chunk");
  const std::size_t filler = pad_to - png.size() - 12;
  std::string chunk = "quIL" + std::string(filler, 'q');
  std::string framed;
  put_u32(framed, static_cast<std::uint32_t>(filler));
  framed += chunk;
  put_u32(framed, crc32(chunk));
  png.insert(png.size() - kIend, framed);
  return png;
}

}  // namespace qb::test
