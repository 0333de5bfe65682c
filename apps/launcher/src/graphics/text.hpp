#pragma once
// Texts of the interface: laid out by a text engine, kept between frames in the layout cache and
// pushed into the draw list as glyph runs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphics/draw_list.hpp"

namespace qb::graphics {

// A glyph of a laid-out run: its index in the face and its origin relative to the run's origin
// (x along the line from the run's start, y from the run's baseline, downwards).
struct LayoutGlyph {
  std::uint32_t id = 0;
  float x = 0.0f;
  float y = 0.0f;
  float advance = 0.0f;
};

// Glyphs of one font face at one size, in visual order.
struct LayoutRun {
  FontRef font;
  float font_size = 0.0f;
  float x = 0.0f;         // offset of the run's start within its line
  float baseline = 0.0f;  // the run's baseline, from the layout's top
  float advance = 0.0f;   // width of the run
  std::vector<LayoutGlyph> glyphs;
};

struct LayoutLine {
  float baseline = 0.0f;  // from the layout's top
  float top = 0.0f;       // top of the line box, from the layout's top
  float height = 0.0f;    // height of the line box
  float width = 0.0f;     // advance of the line's content
  std::vector<LayoutRun> runs;
};

// A laid-out text in logical pixels; every line starts at the layout's left edge.
struct TextLayout {
  std::vector<LayoutLine> lines;
  float width = 0.0f;   // widest line
  float height = 0.0f;  // bottom of the last line box
};

// The interface's one face, asked for by these families in turn: the generic "sans-serif" as Windows
// resolves it (Arial), then a face with Arial's metrics where Arial is missing (Liberation Sans), so
// every label takes the width it takes on Windows; the system's sans-serif is the last resort.
inline constexpr const char* kInterfaceFontFamilies = "Arial, Liberation Sans, sans-serif";

// Shaping and line breaking of plain texts in the interface's one style (kInterfaceFontFamilies,
// weight 400) at a size. Lines break at the width when one is given, otherwise only at the text's
// own line breaks; a word longer than the width stays whole and runs past it.
class TextEngine {
 public:
  virtual ~TextEngine() = default;
  virtual TextLayout layout_text(std::string_view text, float font_size,
                                 std::optional<float> line_width) = 0;
};

// What a layout depends on. Keys are equal when the texts are equal byte for byte and the sizes and
// widths have exactly the same bit patterns.
struct TextLayoutKey {
  std::string text;
  float font_size = 0.0f;
  std::optional<float> line_width;

  friend bool operator==(const TextLayoutKey& a, const TextLayoutKey& b);
};

// A key to look up without copying the text.
struct TextLayoutKeyView {
  std::string_view text;
  float font_size = 0.0f;
  std::optional<float> line_width;

  TextLayoutKeyView(std::string_view t, float size, std::optional<float> width)
      : text(t), font_size(size), line_width(width) {}
  TextLayoutKeyView(const TextLayoutKey& key)  // NOLINT: implicit on purpose
      : text(key.text), font_size(key.font_size), line_width(key.line_width) {}
};

struct TextLayoutKeyHash {
  using is_transparent = void;
  std::size_t operator()(const TextLayoutKeyView& key) const;
};

struct TextLayoutKeyEqual {
  using is_transparent = void;
  bool operator()(const TextLayoutKeyView& a, const TextLayoutKeyView& b) const;
};

// Laid-out texts between frames. At most 128 entries: a key that is not held, asked for while 128 or
// more are held, first empties the cache whole. Nothing else removes entries.
class TextLayoutCache {
 public:
  static constexpr std::size_t kCapacity = 128;

  // The layout of the text, laid out by the engine only when the cache does not hold it.
  std::shared_ptr<const TextLayout> get(TextEngine& engine, std::string_view text, float font_size,
                                        std::optional<float> line_width);

  bool contains(std::string_view text, float font_size, std::optional<float> line_width) const;
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::unordered_map<TextLayoutKey, std::shared_ptr<const TextLayout>, TextLayoutKeyHash, TextLayoutKeyEqual>
      entries_;
};

// One GlyphRun per run of the layout, line after line, so that the first line's baseline lies at y.
// A run without glyphs still pushes a command; a layout without lines pushes nothing.
void push_glyph_runs(DrawList& list, const TextLayout& layout, float x, float y, Color color,
                     const Affine& transform);

// A text with its left edge at x and its first baseline at y, through the canvas's layout cache.
void draw_text(Canvas& canvas, std::string_view text, float x, float y, float font_size, Color color,
               std::optional<float> line_width = std::nullopt);

// A text wrapped at the rectangle's width, its first baseline one font size below the top, and cut
// off at the rectangle (clipped).
void draw_clipped_text(Canvas& canvas, std::string_view text, const Rect& rect, float font_size,
                       Color color);

}  // namespace qb::graphics
