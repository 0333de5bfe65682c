#include "graphics/pango_text.hpp"

#include <hb.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

#include "util/utf8.hpp"

namespace qb::graphics {

namespace {

float from_pango(int units) { return static_cast<float>(units) / PANGO_SCALE; }

}  // namespace

PangoTextEngine::PangoTextEngine() {
  font_map_ = pango_cairo_font_map_new();
  context_ = pango_font_map_create_context(font_map_);
  // Layouts are made in logical pixels and drawn at any scale: unhinted outlines and metrics, glyph
  // positions rounded to whole logical pixels.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context_, TRUE);

  description_ = pango_font_description_new();
  pango_font_description_set_family(description_, kInterfaceFontFamilies);
  pango_font_description_set_weight(description_, PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description_, PANGO_STYLE_NORMAL);
}

PangoTextEngine::~PangoTextEngine() {
  for (auto& [font, ref] : fonts_) g_object_unref(font);
  pango_font_description_free(description_);
  g_object_unref(context_);
  g_object_unref(font_map_);
}

TextLayout PangoTextEngine::layout_text(std::string_view text, float font_size,
                                        std::optional<float> line_width) {
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = utf8_lossy(text);
    text = valid;
  }
  // The layout keeps its text only up to the first NUL, whatever length it is given: a U+0000 is
  // shown as the replacement character, like a broken sequence, and the text after it stays.
  if (text.find('\0') != std::string_view::npos) {
    std::string whole;
    for (char c : text) {
      if (c == '\0') {
        whole += "\xEF\xBF\xBD";
      } else {
        whole.push_back(c);
      }
    }
    valid = std::move(whole);
    text = valid;
  }
  PangoLayout* layout = pango_layout_new(context_);
  pango_font_description_set_absolute_size(description_, static_cast<double>(font_size) * PANGO_SCALE);
  pango_layout_set_font_description(layout, description_);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (line_width) {
    pango_layout_set_width(layout, static_cast<int>(std::max(0.0f, *line_width) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  }
  TextLayout out = convert(layout);
  // Every glyph run of this layout is drawn at the size asked for.
  for (auto& line : out.lines) {
    for (auto& run : line.runs) run.font_size = font_size;
  }
  g_object_unref(layout);
  return out;
}

TextLayout PangoTextEngine::convert(PangoLayout* layout) {
  TextLayout out;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    LayoutLine out_line;
    out_line.baseline = from_pango(pango_layout_iter_get_baseline(iter));
    out_line.top = from_pango(logical.y);
    out_line.height = from_pango(logical.height);
    out_line.width = from_pango(logical.width);
    int run_x = logical.x;
    for (GSList* item = line->runs; item != nullptr; item = item->next) {
      auto* glyph_item = static_cast<PangoGlyphItem*>(item->data);
      PangoGlyphString* glyphs = glyph_item->glyphs;
      LayoutRun run;
      run.font = font_ref(glyph_item->item->analysis.font);
      run.x = from_pango(run_x);
      run.baseline = out_line.baseline - from_pango(glyph_item->y_offset);
      run.glyphs.reserve(static_cast<std::size_t>(glyphs->num_glyphs));
      int pen = 0;
      for (int i = 0; i < glyphs->num_glyphs; ++i) {
        const PangoGlyphInfo& info = glyphs->glyphs[i];
        const bool drawable = info.glyph != PANGO_GLYPH_EMPTY && (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0;
        if (drawable) {
          run.glyphs.push_back({info.glyph, from_pango(pen + info.geometry.x_offset),
                                from_pango(info.geometry.y_offset), from_pango(info.geometry.width)});
        }
        pen += info.geometry.width;
      }
      run.advance = from_pango(pen);
      if (PangoFontDescription* d = pango_font_describe_with_absolute_size(glyph_item->item->analysis.font)) {
        run.font_size = from_pango(pango_font_description_get_size(d));
        pango_font_description_free(d);
      }
      run_x += pen;
      out_line.runs.push_back(std::move(run));
    }
    out.width = std::max(out.width, out_line.width);
    out.height = std::max(out.height, out_line.top + out_line.height);
    out.lines.push_back(std::move(out_line));
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return out;
}

const FontRef& PangoTextEngine::font_ref(PangoFont* font) {
  if (auto it = fonts_.find(font); it != fonts_.end()) return it->second;
  FontRef ref;
  if (font != nullptr && PANGO_IS_CAIRO_FONT(font)) {
    cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
    if (scaled != nullptr && cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS) {
      ref.face = FontFace(cairo_scaled_font_get_font_face(scaled));
      auto [id, inserted] = face_ids_.try_emplace(ref.face.get(), face_ids_.size() + 1);
      ref.id = id->second;
    }
    if (hb_font_t* hb = pango_font_get_hb_font(font)) ref.face_index = hb_face_get_index(hb_font_get_face(hb));
  }
  if (font != nullptr) g_object_ref(font);
  return fonts_.emplace(font, std::move(ref)).first->second;
}

}  // namespace qb::graphics
