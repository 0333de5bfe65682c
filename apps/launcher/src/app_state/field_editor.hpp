#pragma once
// The server-address field's editor: a single-line plain-text editor over Pango. The window's state
// holds one; the text field's operations (interface/text_field.hpp) drive it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/geometry.hpp"
#include "graphics/text.hpp"

extern "C" {
typedef struct _PangoLayout PangoLayout;
}

namespace qb::graphics {
class PangoTextEngine;
}

namespace qb::ui {

using graphics::Rect;

inline constexpr float kFieldTextSize = 15.0f;

// Text, selection (anchor and focus as byte offsets; equal when collapsed), an optional input-method
// composition, and the laid-out text in logical pixels with the text's top-left corner at (0, 0).
class FieldEditor {
 public:
  FieldEditor(graphics::PangoTextEngine& engine, float font_size);
  ~FieldEditor();
  FieldEditor(const FieldEditor&) = delete;
  FieldEditor& operator=(const FieldEditor&) = delete;

  const std::string& text() const { return text_; }
  std::size_t anchor() const { return anchor_; }
  std::size_t focus() const { return focus_; }
  std::pair<std::size_t, std::size_t> selection() const;  // smaller end, larger end
  bool show_caret = true;

  // Replaces the text: anchor and focus are clamped to the new length and moved back to a character
  // boundary, any composition is dropped.
  void set_text(std::string_view text);
  // Ignored unless both ends are character boundaries of the text.
  void select_byte_range(std::size_t start, std::size_t end);
  void select_all();
  void collapse_selection();
  // The selected text; none while composing, when collapsed or off character boundaries.
  std::optional<std::string_view> selected_text() const;
  // Inserts at the caret, replacing the selection.
  void insert_or_replace_selection(std::string_view text);

  // Caret movement by grapheme, by word and to either end; `extend` moves only the focus.
  void move_left(bool extend);
  void move_right(bool extend);
  void move_word_left(bool extend);
  void move_word_right(bool extend);
  void move_to_start(bool extend);
  void move_to_end(bool extend);
  // Deletion of the selection, or else of one character / one word before or after the caret.
  void delete_backward();
  void delete_forward();
  void delete_word_backward();
  void delete_word_forward();

  // Caret to the point (editor coordinates), collapsing the selection, or the focus only.
  void move_to_point(double x, double y);
  void extend_selection_to_point(double x, double y);

  // Input-method pre-edit: replaces the selection (or the previous pre-edit) with the text; the
  // cursor is a byte range inside the pre-edit, none hides the caret.
  void set_compose(std::string_view preedit, std::optional<std::pair<std::size_t, std::size_t>> cursor);
  void clear_compose();
  std::optional<std::pair<std::size_t, std::size_t>> compose_range() const { return compose_; }
  bool is_composing() const { return compose_.has_value(); }

  bool layout_dirty() const { return dirty_; }
  void refresh_layout();
  // The laid-out text (refreshed when dirty).
  const graphics::TextLayout& layout();
  double layout_width();
  double layout_height();

  // Caret of the given width at the focus, in editor coordinates.
  Rect caret_rect(double width);
  std::vector<Rect> selection_rects();
  // The area an input method should avoid: the pre-edit when composing, else the caret.
  Rect ime_cursor_area();

 private:
  std::size_t clamp_boundary(std::size_t offset) const;
  std::size_t index_at_point(double x, double y);
  std::size_t prev_cursor(std::size_t offset);
  std::size_t next_cursor(std::size_t offset);
  std::size_t prev_word(std::size_t offset);
  std::size_t next_word(std::size_t offset);
  void set_caret(std::size_t offset, bool extend);
  void delete_range(std::size_t start, std::size_t end);
  void mark_dirty() { dirty_ = true; }

  graphics::PangoTextEngine& engine_;
  PangoLayout* pango_ = nullptr;
  std::string text_;
  std::size_t anchor_ = 0;
  std::size_t focus_ = 0;
  std::optional<std::pair<std::size_t, std::size_t>> compose_;
  bool dirty_ = true;
  graphics::TextLayout layout_;
};

}  // namespace qb::ui
