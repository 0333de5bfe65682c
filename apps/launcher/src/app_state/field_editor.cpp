// The single-line editor of the server-address field, over a Pango layout of its own.
#include <pango/pangocairo.h>

#include <algorithm>

#include "graphics/pango_text.hpp"
#include "app_state/field_editor.hpp"

namespace qb::ui {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so in "é" (C3 A9) offsets 0 and 2 are
// boundaries and 1 is not. The end of the text counts as one; anything past it does not.
bool is_boundary(std::string_view text, std::size_t offset) {
  if (offset > text.size()) return false;
  if (offset == text.size()) return true;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

double from_pango(int units) { return static_cast<double>(units) / PANGO_SCALE; }

}  // namespace

FieldEditor::FieldEditor(graphics::PangoTextEngine& engine, float font_size) : engine_(engine) {
  pango_ = pango_layout_new(engine.context());
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, graphics::kInterfaceFontFamilies);
  pango_font_description_set_weight(description, PANGO_WEIGHT_NORMAL);
  // An absolute size is taken in Pango units without a DPI conversion, so the font size counts
  // logical pixels: 15 becomes 15 × 1024 = 15360.
  pango_font_description_set_absolute_size(description, static_cast<double>(font_size) * PANGO_SCALE);
  pango_layout_set_font_description(pango_, description);
  pango_font_description_free(description);
  pango_layout_set_single_paragraph_mode(pango_, TRUE);
}

FieldEditor::~FieldEditor() { g_object_unref(pango_); }

std::pair<std::size_t, std::size_t> FieldEditor::selection() const {
  return {std::min(anchor_, focus_), std::max(anchor_, focus_)};
}

std::size_t FieldEditor::clamp_boundary(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  while (offset > 0 && !is_boundary(text_, offset)) --offset;
  return offset;
}

// Both ends keep their byte offsets where these still fit: with the caret at 5, a new text "abc"
// puts it at 3. text_ must change first because clamp_boundary reads it.
void FieldEditor::set_text(std::string_view text) {
  text_.assign(text);
  anchor_ = clamp_boundary(anchor_);
  focus_ = clamp_boundary(focus_);
  compose_.reset();
  show_caret = true;
  mark_dirty();
}

// The first argument may be the larger end: (4, 1) leaves the anchor at 4 and the focus at 1, and
// selection() gives {1, 4}.
void FieldEditor::select_byte_range(std::size_t start, std::size_t end) {
  if (!is_boundary(text_, start) || !is_boundary(text_, end)) return;
  anchor_ = start;
  focus_ = end;
  mark_dirty();
}

void FieldEditor::select_all() { select_byte_range(0, text_.size()); }

void FieldEditor::collapse_selection() { anchor_ = focus_; }

// The view points into text_, so it is valid only until the next edit.
std::optional<std::string_view> FieldEditor::selected_text() const {
  if (compose_ || anchor_ == focus_) return std::nullopt;
  auto [a, b] = selection();
  if (!is_boundary(text_, a) || !is_boundary(text_, b)) return std::nullopt;
  return std::string_view(text_).substr(a, b - a);
}

void FieldEditor::delete_range(std::size_t start, std::size_t end) {
  text_.erase(start, end - start);
  anchor_ = focus_ = start;
  mark_dirty();
}

void FieldEditor::insert_or_replace_selection(std::string_view text) {
  // The pre-edit goes first, leaving a collapsed caret where it began, so the committed text takes
  // its place instead of landing beside it.
  if (compose_) clear_compose();
  auto [a, b] = selection();
  text_.replace(a, b - a, text);
  anchor_ = focus_ = a + text.size();
  show_caret = true;
  mark_dirty();
}

void FieldEditor::refresh_layout() {
  if (!dirty_) return;
  pango_layout_set_text(pango_, text_.data(), static_cast<int>(text_.size()));
  PangoAttrList* attrs = pango_attr_list_new();
  if (compose_) {
    PangoAttribute* underline = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    // Attribute indices are bytes, the unit compose_ already uses. The list takes over the
    // attribute, and the layout holds its own reference to the list, so only the local reference
    // is dropped below.
    underline->start_index = static_cast<guint>(compose_->first);
    underline->end_index = static_cast<guint>(compose_->second);
    pango_attr_list_insert(attrs, underline);
  }
  pango_layout_set_attributes(pango_, attrs);
  pango_attr_list_unref(attrs);
  layout_ = engine_.convert(pango_);
  dirty_ = false;
}

const graphics::TextLayout& FieldEditor::layout() {
  refresh_layout();
  return layout_;
}

double FieldEditor::layout_width() {
  refresh_layout();
  PangoRectangle logical;
  pango_layout_get_extents(pango_, nullptr, &logical);
  return from_pango(logical.width);
}

double FieldEditor::layout_height() {
  refresh_layout();
  PangoRectangle logical;
  pango_layout_get_extents(pango_, nullptr, &logical);
  return from_pango(logical.height);
}

// Steps back one character at a time until a grapheme boundary or the start. Pango's attributes
// are indexed by character while offsets are bytes, hence the conversion: in "éa", byte 2 is index
// 1.
std::size_t FieldEditor::prev_cursor(std::size_t offset) {
  refresh_layout();
  int n = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(pango_, &n);
  const char* base = text_.c_str();
  const char* p = base + offset;
  while (p > base) {
    p = g_utf8_prev_char(p);
    const glong i = g_utf8_pointer_to_offset(base, p);
    if (i < n && attrs[i].is_cursor_position) break;
  }
  return static_cast<std::size_t>(p - base);
}

std::size_t FieldEditor::next_cursor(std::size_t offset) {
  refresh_layout();
  int n = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(pango_, &n);
  const char* base = text_.c_str();
  const char* end = base + text_.size();
  const char* p = base + offset;
  while (p < end) {
    p = g_utf8_next_char(p);
    const glong i = g_utf8_pointer_to_offset(base, p);
    // The attribute count is the character count plus one, so index n - 1 is the end of the text
    // and stops the walk.
    if (i >= n - 1 || attrs[i].is_cursor_position) break;
  }
  return static_cast<std::size_t>(std::min(p, end) - base);
}

// Moves back at least one character, then on to a word start: in "ab cd", 5 and 4 both lead to 3,
// and 3 leads to 0.
std::size_t FieldEditor::prev_word(std::size_t offset) {
  refresh_layout();
  int n = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(pango_, &n);
  const char* base = text_.c_str();
  glong i = g_utf8_pointer_to_offset(base, base + offset);
  if (i > 0) --i;
  while (i > 0 && !(i < n && attrs[i].is_word_start)) --i;
  return static_cast<std::size_t>(g_utf8_offset_to_pointer(base, i) - base);
}

// Stops at word ends, not at the next word's start: in "ab cd", 0 leads to 2 and 2 leads to 5.
std::size_t FieldEditor::next_word(std::size_t offset) {
  refresh_layout();
  int n = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(pango_, &n);
  const char* base = text_.c_str();
  const glong count = g_utf8_strlen(base, static_cast<gssize>(text_.size()));
  glong i = g_utf8_pointer_to_offset(base, base + offset);
  if (i < count) ++i;
  while (i < count && !(i < n && attrs[i].is_word_end)) ++i;
  return static_cast<std::size_t>(g_utf8_offset_to_pointer(base, i) - base);
}

// Ignored while composing, when set_compose places both ends. The offset is not checked, so
// callers must pass a character boundary.
void FieldEditor::set_caret(std::size_t offset, bool extend) {
  if (compose_) return;
  focus_ = offset;
  if (!extend) anchor_ = offset;
  show_caret = true;
}

void FieldEditor::move_left(bool extend) {
  // With a selection, an unextended move only collapses it to its smaller end: 2..5 gives 2, not
  // the position before the focus.
  if (!extend && anchor_ != focus_) return set_caret(selection().first, false);
  set_caret(prev_cursor(focus_), extend);
}

void FieldEditor::move_right(bool extend) {
  if (!extend && anchor_ != focus_) return set_caret(selection().second, false);
  set_caret(next_cursor(focus_), extend);
}

void FieldEditor::move_word_left(bool extend) { set_caret(prev_word(focus_), extend); }
void FieldEditor::move_word_right(bool extend) { set_caret(next_word(focus_), extend); }
void FieldEditor::move_to_start(bool extend) { set_caret(0, extend); }
void FieldEditor::move_to_end(bool extend) { set_caret(text_.size(), extend); }

void FieldEditor::delete_backward() {
  if (compose_) return;
  if (anchor_ != focus_) {
    auto [a, b] = selection();
    return delete_range(a, b);
  }
  if (focus_ == 0) return;
  // Backspace takes one character off a cluster where the script expects it (a combining accent
  // goes on its own), else the whole cluster.
  refresh_layout();
  int n = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(pango_, &n);
  const char* base = text_.c_str();
  const glong i = g_utf8_pointer_to_offset(base, base + focus_);
  // prev_cursor finds a clean layout here and so leaves attrs valid. Its answer covers the whole
  // cluster; the flag at the caret's own index narrows that to the last code point.
  std::size_t start = prev_cursor(focus_);
  if (i < n && attrs[i].backspace_deletes_character) {
    start = static_cast<std::size_t>(g_utf8_prev_char(base + focus_) - base);
  }
  delete_range(start, focus_);
}

void FieldEditor::delete_forward() {
  if (compose_) return;
  if (anchor_ != focus_) {
    auto [a, b] = selection();
    return delete_range(a, b);
  }
  if (focus_ >= text_.size()) return;
  delete_range(focus_, next_cursor(focus_));
}

void FieldEditor::delete_word_backward() {
  if (compose_) return;
  if (anchor_ != focus_) return delete_backward();
  delete_range(prev_word(focus_), focus_);
}

void FieldEditor::delete_word_forward() {
  if (compose_) return;
  if (anchor_ != focus_) return delete_forward();
  const std::size_t end = next_word(focus_);
  delete_range(focus_, end);
}

std::size_t FieldEditor::index_at_point(double x, double y) {
  refresh_layout();
  int index = 0;
  int trailing = 0;
  pango_layout_xy_to_index(pango_, static_cast<int>(x * PANGO_SCALE), static_cast<int>(y * PANGO_SCALE), &index,
                           &trailing);
  std::size_t offset = std::min(static_cast<std::size_t>(std::max(index, 0)), text_.size());
  for (int t = 0; t < trailing && offset < text_.size(); ++t) offset = next_cursor(offset);
  return offset;
}

void FieldEditor::move_to_point(double x, double y) { set_caret(index_at_point(x, y), false); }
void FieldEditor::extend_selection_to_point(double x, double y) { set_caret(index_at_point(x, y), true); }

// With 1..3 of "abcd" selected, the pre-edit "xy" gives "axyd" and compose_ {1, 3}; a following
// pre-edit "z" replaces that range and gives "azd" with {1, 2}. An empty pre-edit still counts as
// composing.
void FieldEditor::set_compose(std::string_view preedit, std::optional<std::pair<std::size_t, std::size_t>> cursor) {
  std::size_t start;
  if (compose_) {
    start = compose_->first;
    text_.erase(compose_->first, compose_->second - compose_->first);
  } else {
    auto [a, b] = selection();
    // The selected text is dropped here; clear_compose removes the pre-edit but does not bring it
    // back.
    text_.erase(a, b - a);
    start = a;
  }
  text_.insert(start, preedit);
  compose_ = std::pair{start, start + preedit.size()};
  // The cursor is relative to the pre-edit, hence the added start. A cursor off its character
  // boundaries puts a visible caret at the pre-edit's end; no cursor puts it there too, but
  // hidden.
  if (cursor && is_boundary(preedit, cursor->first) && is_boundary(preedit, cursor->second)) {
    anchor_ = start + cursor->first;
    focus_ = start + cursor->second;
    show_caret = true;
  } else {
    anchor_ = focus_ = start + preedit.size();
    show_caret = !cursor.has_value() ? false : true;
  }
  mark_dirty();
}

void FieldEditor::clear_compose() {
  if (!compose_) return;
  text_.erase(compose_->first, compose_->second - compose_->first);
  anchor_ = focus_ = compose_->first;
  compose_.reset();
  show_caret = true;
  mark_dirty();
}

Rect FieldEditor::caret_rect(double width) {
  refresh_layout();
  PangoRectangle strong;
  pango_layout_get_cursor_pos(pango_, static_cast<int>(focus_), &strong, nullptr);
  const double x = from_pango(strong.x);
  return Rect{x, from_pango(strong.y), x + width, from_pango(strong.y + strong.height)};
}

std::vector<Rect> FieldEditor::selection_rects() {
  std::vector<Rect> out;
  if (anchor_ == focus_) return out;
  refresh_layout();
  auto [a, b] = selection();
  PangoLayoutLine* line = pango_layout_get_line_readonly(pango_, 0);
  if (line == nullptr) return out;
  int* ranges = nullptr;
  int count = 0;
  // Mixed-direction text can split one byte range into several pieces, so ranges holds count pairs
  // of left and right edges, allocated by Pango and freed below.
  pango_layout_line_get_x_ranges(line, static_cast<int>(a), static_cast<int>(b), &ranges, &count);
  PangoRectangle logical;
  pango_layout_get_extents(pango_, nullptr, &logical);
  for (int i = 0; i < count; ++i) {
    out.push_back(Rect{from_pango(ranges[2 * i]), from_pango(logical.y), from_pango(ranges[2 * i + 1]),
                       from_pango(logical.y + logical.height)});
  }
  g_free(ranges);
  return out;
}

Rect FieldEditor::ime_cursor_area() {
  if (!compose_) return caret_rect(1.5);
  refresh_layout();
  PangoRectangle first;
  PangoRectangle last;
  pango_layout_index_to_pos(pango_, static_cast<int>(compose_->first), &first);
  pango_layout_index_to_pos(pango_, static_cast<int>(compose_->second), &last);
  // In right-to-left text the end lies left of the start, hence min and max. The 1.5 floor keeps
  // the area from collapsing when the pre-edit is empty.
  const double x0 = std::min(from_pango(first.x), from_pango(last.x));
  const double x1 = std::max(from_pango(first.x), from_pango(last.x));
  return Rect{x0, from_pango(first.y), std::max(x1, x0 + 1.5), from_pango(first.y + first.height)};
}

}  // namespace qb::ui
