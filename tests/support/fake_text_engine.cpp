/*
 * Lays text out by arithmetic alone, without a font: it first splits the code points into lines,
 * then turns each line into one run of evenly spaced glyphs and stacks the lines downwards.
 */
#include "support/fake_text_engine.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace qb::test {

graphics::TextLayout FakeTextEngine::layout_text(std::string_view text, float font_size,
                                                 std::optional<float> line_width) {
  ++layouts_made;
  const float advance = 0.5f * font_size;
  const float line_height = 1.25f * font_size;

  // Paragraphs at the text's own line breaks, then words placed greedily.
  std::vector<std::vector<char32_t>> lines(1);
  std::size_t pos = 0;
  std::vector<char32_t> word;
  auto place_word = [&] {
    // The extra 1 is the joining space. At size 10 the advance is 5, so "hello world" needs 11 × 5
    // = 55 and breaks at a width of 50.
    auto& line = lines.back();
    if (line_width && !line.empty() &&
        static_cast<float>(line.size() + 1 + word.size()) * advance > *line_width) {
      lines.emplace_back();
    }
    auto& target = lines.back();
    if (!target.empty()) target.push_back(U' ');
    target.insert(target.end(), word.begin(), word.end());
    word.clear();
  };
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos).value_or(U'\uFFFD');
    if (cp == U'\n') {
      if (!word.empty()) place_word();
      // Opened even when nothing follows, so "a\n" gives two lines, the second without runs.
      lines.emplace_back();
    } else if (cp == U' ' && line_width) {
      // With a width, a run of spaces counts as one break; without one, spaces stay in the word as
      // glyphs.
      if (!word.empty()) place_word();
    } else {
      word.push_back(cp);
    }
  }
  if (!word.empty()) place_word();

  graphics::TextLayout layout;
  float top = 0.0f;
  for (const auto& chars : lines) {
    graphics::LayoutLine line;
    line.top = top;
    line.height = line_height;
    line.baseline = top + 0.8f * font_size;
    line.width = static_cast<float>(chars.size()) * advance;
    graphics::LayoutRun run;
    run.font_size = font_size;
    run.baseline = line.baseline;
    run.advance = line.width;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      run.glyphs.push_back({static_cast<std::uint32_t>(chars[i]), static_cast<float>(i) * advance, 0.0f, advance});
    }
    if (!chars.empty()) line.runs.push_back(std::move(run));
    layout.width = std::max(layout.width, line.width);
    layout.lines.push_back(std::move(line));
    top += line_height;
  }
  layout.height = top;
  // Empty text has no lines but keeps the height of one.
  if (text.empty()) layout.lines.clear();
  return layout;
}

}  // namespace qb::test
