#pragma once
// A counted reference to the font a glyph run is drawn with. It keeps the face (and with it the font
// file's data) alive for as long as any command holds it, so emptying the text layout cache in the
// middle of a frame leaves the commands already pushed drawable.
#include <cairo.h>

#include <cstdint>
#include <utility>

namespace qb::graphics {

class FontFace {
 public:
  FontFace() = default;
  // Takes a new reference of `face` (which may be null: a font that draws nothing).
  explicit FontFace(cairo_font_face_t* face) : face_(face ? cairo_font_face_reference(face) : nullptr) {}
  FontFace(const FontFace& o) : FontFace(o.face_) {}
  FontFace(FontFace&& o) noexcept : face_(std::exchange(o.face_, nullptr)) {}
  FontFace& operator=(FontFace o) noexcept {
    std::swap(face_, o.face_);
    return *this;
  }
  ~FontFace() {
    if (face_) cairo_font_face_destroy(face_);
  }

  cairo_font_face_t* get() const { return face_; }
  explicit operator bool() const { return face_ != nullptr; }

 private:
  cairo_font_face_t* face_ = nullptr;
};

// The font of a glyph run: the face, the text engine's identifier of the font data and the face's
// index within its file.
struct FontRef {
  FontFace face;
  std::uint64_t id = 0;
  std::uint32_t face_index = 0;
};

}  // namespace qb::graphics
