#pragma once
// A deterministic text engine for geometry tests: every character is one glyph (its code point) of
// advance 0.5 × size, lines are 1.25 × size high with the baseline 0.8 × size below their top, and
// wrapping happens at spaces (a word longer than the width stays whole). It counts its layouts.
#include <cstddef>

#include "graphics/text.hpp"

namespace qb::test {

class FakeTextEngine final : public graphics::TextEngine {
 public:
  graphics::TextLayout layout_text(std::string_view text, float font_size,
                                   std::optional<float> line_width) override;

  std::size_t layouts_made = 0;
};

}  // namespace qb::test
