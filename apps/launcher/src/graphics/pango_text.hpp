#pragma once
// The text engine of the launcher: Pango over cairo (HarfBuzz shaping, fontconfig font discovery).
#include <cstdint>
#include <unordered_map>

#include "graphics/text.hpp"

extern "C" {
typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFont PangoFont;
typedef struct _PangoFontDescription PangoFontDescription;
}

namespace qb::graphics {

class PangoTextEngine final : public TextEngine {
 public:
  // A font context of its own over the system's fonts, so the font configuration in force when the
  // engine is made is the one it uses.
  PangoTextEngine();
  ~PangoTextEngine() override;
  PangoTextEngine(const PangoTextEngine&) = delete;
  PangoTextEngine& operator=(const PangoTextEngine&) = delete;

  TextLayout layout_text(std::string_view text, float font_size,
                         std::optional<float> line_width) override;

  // The lines and glyph runs of a layout made in this engine's context (the text field's editor
  // keeps a layout of its own and pushes it through this).
  TextLayout convert(PangoLayout* layout);

  // The context layouts are made in: display scale 1, positions rounded to whole pixels.
  PangoContext* context() const { return context_; }

 private:
  const FontRef& font_ref(PangoFont* font);

  PangoFontMap* font_map_ = nullptr;
  PangoContext* context_ = nullptr;
  PangoFontDescription* description_ = nullptr;
  std::unordered_map<PangoFont*, FontRef> fonts_;
  std::unordered_map<cairo_font_face_t*, std::uint64_t> face_ids_;
};

}  // namespace qb::graphics
