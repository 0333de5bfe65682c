/*
 * Carries a text from string to draw commands. draw_text asks the cache for a layout, the cache
 * calls the engine only on a miss, and push_glyph_runs turns the layout's relative glyph positions
 * into absolute ones. The hash and the equality of the cache keys must agree, so both work on the
 * bit patterns of the floats.
 */
#include "graphics/text.hpp"

#include <bit>
#include <cassert>
#include <functional>

namespace qb::graphics {

bool TextLayoutKeyEqual::operator()(const TextLayoutKeyView& a, const TextLayoutKeyView& b) const {
  // Comparing bits makes a NaN equal to itself, so such a key can be found again, and keeps 0.0
  // apart from -0.0.
  auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  if (a.text != b.text || bits(a.font_size) != bits(b.font_size)) return false;
  if (a.line_width.has_value() != b.line_width.has_value()) return false;
  return !a.line_width || bits(*a.line_width) == bits(*b.line_width);
}

bool operator==(const TextLayoutKey& a, const TextLayoutKey& b) { return TextLayoutKeyEqual{}(a, b); }

std::size_t TextLayoutKeyHash::operator()(const TextLayoutKeyView& key) const {
  std::size_t h = std::hash<std::string_view>{}(key.text);
  auto mix = [&h](std::uint64_t v) {
    h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  };
  mix(std::bit_cast<std::uint32_t>(key.font_size));
  // Bit 32 marks a given width, so a width of 0.0 (mixed in as 1 << 32) differs from no width (0).
  mix(key.line_width ? (std::uint64_t{1} << 32) | std::bit_cast<std::uint32_t>(*key.line_width) : 0);
  return h;
}

std::shared_ptr<const TextLayout> TextLayoutCache::get(TextEngine& engine, std::string_view text,
                                                       float font_size, std::optional<float> line_width) {
  // The engine is not part of the key: a held layout is returned whichever engine is passed.
  if (auto it = entries_.find(TextLayoutKeyView{text, font_size, line_width}); it != entries_.end()) {
    return it->second;
  }
  // Callers hold layouts by shared_ptr, so emptying the map leaves those in use alive.
  if (entries_.size() >= kCapacity) entries_.clear();
  auto layout = std::make_shared<const TextLayout>(engine.layout_text(text, font_size, line_width));
  entries_.emplace(TextLayoutKey{std::string(text), font_size, line_width}, layout);
  return layout;
}

bool TextLayoutCache::contains(std::string_view text, float font_size,
                               std::optional<float> line_width) const {
  return entries_.contains(TextLayoutKeyView{text, font_size, line_width});
}

void push_glyph_runs(DrawList& list, const TextLayout& layout, float x, float y, Color color,
                     const Affine& transform) {
  if (layout.lines.empty()) return;
  const float first_baseline = layout.lines.front().baseline;
  for (const auto& line : layout.lines) {
    for (const auto& run : line.runs) {
      GlyphRun command{{}, run.font, transform, color, run.font_size};
      command.glyphs.reserve(run.glyphs.size());
      const float run_x = x + run.x;
      // With baselines 12 and 28 and y = 40, the two lines land at 40 and 56.
      const float run_y = y + (run.baseline - first_baseline);
      for (const auto& g : run.glyphs) command.glyphs.push_back({g.id, run_x + g.x, run_y + g.y});
      list.push(std::move(command));
    }
  }
}

void draw_text(Canvas& canvas, std::string_view text, float x, float y, float font_size, Color color,
               std::optional<float> line_width) {
  assert(canvas.text_engine && canvas.text_cache && "draw_text needs the canvas's text objects");
  const auto layout = canvas.text_cache->get(*canvas.text_engine, text, font_size, line_width);
  push_glyph_runs(canvas.draw_list, *layout, x, y, color, canvas.transform());
}

void draw_clipped_text(Canvas& canvas, std::string_view text, const Rect& rect, float font_size,
                       Color color) {
  // Lines below the rectangle are still laid out and pushed; only the clip hides them.
  canvas.draw_list.push(PushClip{rect, canvas.transform()});
  draw_text(canvas, text, static_cast<float>(rect.x0), static_cast<float>(rect.y0 + font_size),
            font_size, color, static_cast<float>(rect.x1 - rect.x0));
  canvas.draw_list.push(PopClip{});
}

}  // namespace qb::graphics
