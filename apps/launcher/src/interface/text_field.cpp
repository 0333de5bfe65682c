// The server-address field: keyboard ownership, limited and filtered insertion, input-method
// composition, the stored value and its delayed save, the address rules, and its drawing.
#include "interface/text_field.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <chrono>

#include "graphics/icons.hpp"
#include "interface/palette.hpp"
#include "interface/screens.hpp"
#include "interface/shell_calls.hpp"
#include "app_state/app_state.hpp"
#include "util/utf8.hpp"

namespace qb::ui {

using namespace palette;
using shell::AppState;

namespace {

// Space, the control characters and any Unicode white space are dropped from typed and pasted
// text.
bool is_dropped_char(char32_t cp) {
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  return is_unicode_white_space(cp);
}

// Unlike is_dropped_char it lets the space through, so a pre-edit with spaces in it does not end
// the composition.
bool is_control_char(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool all_ascii(std::string_view text) {
  // Without the cast, a signed char would hold the bytes from 0x80 up as negative numbers and they
  // would pass as ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The port text: decimal digits after one optional "+", a value 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Only one sign is taken off: "+80" gives 80, while "++80" fails at the second plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so a long run of digits stops early and cannot overflow the 32-bit
    // value. Leading zeros are accepted: "00080" is 80.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> host_to_ascii(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  // STD3 ASCII rules (only letters, digits, hyphen and dot after mapping); the hyphen checks and the
  // DNS lengths are part of every conversion and show up in the errors.
  UIDNA* idna = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                    UIDNA_NONTRANSITIONAL_TO_ASCII,
                                &status);
  if (U_FAILURE(status)) return std::nullopt;
  // A first guess at the size; a longer result is handled by the second call below.
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  // On overflow the returned length is the size needed. The status must be reset first, since ICU
  // functions do nothing when handed a failed one. The new buffer has no room for a terminating
  // zero, which ICU reports as a warning that U_FAILURE does not count.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(length), '\0');
    length = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  uidna_close(idna);
  // A name that breaks the IDNA rules shows up in info.errors while the status still reads as
  // success, so both are checked.
  if (U_FAILURE(status) || info.errors != 0 || length <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Ends an input-method composition: the pre-edit goes and the stored value with the selection it
// replaced comes back.
void cancel_composition(AppState& state) {
  // Taking the saved selection also clears it, so a call without a running composition does
  // nothing and callers need not test for one.
  auto saved = std::exchange(state.ime_selection, std::nullopt);
  if (!saved || !state.editor) return;
  state.editor->clear_compose();
  // The text goes in before the selection, because the saved byte offsets refer to the stored
  // value and not to the text with the pre-edit in it.
  state.editor->set_text(state.settings_form.server_address);
  state.editor->select_byte_range(saved->first, saved->second);
}

void redraw(AppState& state) { shell::request_redraw(state); }

}  // namespace

// The limit counts the characters kept, not those read: "a b c" with a limit of 2 gives "ab".
std::string filter_field_input(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t taken = 0;
  std::size_t pos = 0;
  while (pos < text.size() && taken < max_chars) {
    const std::size_t start = pos;
    auto cp = next_code_point(text, pos);
    // The loop relies on next_code_point moving pos forward on invalid bytes too.
    if (!cp) continue;  // not UTF-8: nothing to keep
    if (is_dropped_char(*cp)) continue;
    out.append(text.substr(start, pos - start));
    ++taken;
  }
  return out;
}

// The selection is about to be replaced, so its characters do not count against the limit. If the
// limit were 10, a text of 9 with 4 selected would leave room for 5.
void insert_limited_text(FieldEditor& editor, std::string_view text) {
  const std::size_t c = utf8_char_count(editor.text());
  const auto selected = editor.selected_text();
  const std::size_t s = selected ? utf8_char_count(*selected) : 0;
  const std::size_t kept = c - s;
  // Compared before subtracting, as the unsigned difference would wrap to a huge allowance for a
  // text already over the limit.
  const std::size_t allowance = kept >= kFieldLimit ? 0 : kFieldLimit - kept;
  const std::string filtered = filter_field_input(text, allowance);
  // When nothing survives the filter the selection stays, so pasting only spaces deletes nothing.
  if (!filtered.empty()) editor.insert_or_replace_selection(filtered);
}

// Does nothing for an unchanged value, so moving the caret sets no save deadline. It asks for no
// redraw; the callers do that.
void store_field_value(AppState& state) {
  if (!state.editor || state.editor->text() == state.settings_form.server_address) return;
  state.settings_form.server_address = state.editor->text();
  state.settings_error.clear();
  state.settings_save_at = state.now() + kSettingsSaveDelay;
}

void focus_text_field(AppState& state, bool select_all) {
  state.focused_control = ControlId{InterfaceAction::FocusServerAddress, 0};
  if (!state.editor) return;
  // The stored value is loaded only when editing begins; focusing the field again keeps the caret,
  // the scroll and a running composition.
  if (!state.editing) {
    state.editing = true;
    state.editor->set_text(state.settings_form.server_address);
    state.field_text_scroll = 0;
    state.ime_selection.reset();
  }
  if (select_all) state.editor->select_byte_range(0, state.editor->text().size());
}

void place_caret_by_pointer(AppState& state, bool extend) {
  if (!state.pointer_inside || !state.editor) return;
  const double s = state.scale_factor();
  const double px = static_cast<double>(state.pointer_x) / s;
  // Must come before the point is used: it puts the stored text back, and the position has to be
  // looked up in that text.
  cancel_composition(state);
  // Reverses the offset draw_text_field applies: px = 150 with the text at 100 and a scroll of 30
  // is 80 in the layout. The y is always the layout's middle, so only the horizontal position
  // matters.
  const double x = px - state.field_text_rect.x0 + state.field_text_scroll;
  const double y = state.editor->layout_height() / 2;
  if (extend) {
    state.editor->extend_selection_to_point(x, y);
  } else {
    state.editor->move_to_point(x, y);
  }
}

void insert_field_text(AppState& state, std::string_view text) {
  if (!state.editing || !state.editor) return;
  // Brings back the selection the composition had replaced, so the inserted text takes its place.
  cancel_composition(state);
  insert_limited_text(*state.editor, text);
  store_field_value(state);
  redraw(state);
}

void commit_text_field(AppState& state) {
  // Only the call that ends editing goes on; repeated ones return here.
  if (!std::exchange(state.editing, false)) return;
  if (state.focused_control.is(InterfaceAction::FocusServerAddress)) state.focused_control = ControlId::none();
  // editing is already false, so cancel_field_composition would return at once; the inner function
  // does not test it.
  cancel_composition(state);
  // A save still waiting for its delay is carried out now.
  if (state.settings_save_at) commit_settings(state);
}

// Editing itself goes on; the press, the modifier keys and an unfinished composition are dropped.
void reset_input_state(AppState& state) {
  state.pressed_control = ControlId::none();
  state.shift_down = state.command_down = state.alt_down = false;
  cancel_composition(state);
  redraw(state);
}

std::optional<std::string> normalize_server_address(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    auto cp = next_code_point(trimmed, pos);
    if (cp && is_unicode_white_space(*cp)) return std::nullopt;
  }
  // Pure ASCII text is returned trimmed and otherwise as typed; the conversion and the port
  // parsing below apply to other text.
  if (all_ascii(trimmed)) return std::string(trimmed);
  std::string_view host = trimmed;
  std::optional<std::uint16_t> port;
  // The last colon separates the port, and once there is one, a valid port must follow it.
  if (auto colon = trimmed.rfind(':'); colon != std::string_view::npos) {
    port = parse_port(trimmed.substr(colon + 1));
    if (!port) return std::nullopt;
    host = trimmed.substr(0, colon);
  }
  auto ascii = host_to_ascii(host);
  if (!ascii) return std::nullopt;
  std::string out = std::move(*ascii);
  // The port is written from its number, so "+080" comes back as "80".
  if (port) out += ":" + std::to_string(*port);
  if (out.size() >= 256) return std::nullopt;
  return out;
}

void set_field_preedit(AppState& state, std::string_view preedit,
                       std::optional<std::pair<std::size_t, std::size_t>> cursor) {
  if (!state.editing || !state.editor) return;
  for (std::size_t pos = 0; pos < preedit.size();) {
    auto cp = next_code_point(preedit, pos);
    // One control character ends the whole composition instead of being filtered out.
    if (cp && is_control_char(*cp)) return cancel_field_composition(state);
  }
  // Saved on the first update only; later ones would record a selection inside the pre-edit text.
  if (!state.ime_selection) state.ime_selection = state.editor->selection();
  if (preedit.empty()) {
    // An empty pre-edit ends the composition the input method began.
    cancel_composition(state);
  } else {
    state.editor->set_compose(preedit, cursor);
  }
  redraw(state);
}

void cancel_field_composition(AppState& state) {
  if (!state.editing) return;
  cancel_composition(state);
  redraw(state);
}

void copy_field_selection(AppState& state, Clipboard& clipboard) {
  if (!state.editing || !state.editor) return;
  if (auto selected = state.editor->selected_text()) clipboard.set_text(*selected);
}

void cut_field_selection(AppState& state, Clipboard& clipboard) {
  if (!state.editing || !state.editor) return;
  if (auto selected = state.editor->selected_text()) {
    // The copy comes first, since the next step removes the selected text.
    clipboard.set_text(*selected);
    state.editor->delete_backward();
    store_field_value(state);
    redraw(state);
  }
}

void paste_into_field(AppState& state, Clipboard& clipboard) {
  if (!state.editing) return;
  // Goes through insert_field_text, so pasted text meets the same filter, limit and delayed save
  // as typed text.
  if (auto text = clipboard.text()) insert_field_text(state, trim_white_space(*text));
}

void draw_text_field(AppState& state, double x0, double y0, double x1) {
  const Rect box{x0, y0, x1, y0 + 42};
  record_region(state, box, InterfaceAction::FocusServerAddress, 0);
  const bool hovered = hit_test(state).is(InterfaceAction::FocusServerAddress);
  auto canvas = state.canvas();
  const auto shape = graphics::RoundedRect::uniform(box, std::min(11.0, std::min(box.width(), box.height()) / 2));
  canvas.draw_list.push(graphics::Fill{graphics::rounded_rect_path(shape),
                                       graphics::SolidBrush{rgb8(0x0D, 0x11, 0x21, (state.editing ? 235.0f : 190.0f) / 255.0f)},
                                       canvas.transform()});
  graphics::push_shape_stroke(canvas, shape, 1.0,
                              with_alpha(kAccent, state.editing ? 0.80f : hovered ? 0.45f : 0.24f));
  const double middle = (box.y0 + box.y1) / 2;
  graphics::draw_icon(canvas, graphics::IconKind::Server, x0 + 19, middle, kAccent);
  const Rect text_rect{x0 + 37, y0 + 5, x1 - 11, y0 + 37};
  // place_caret_by_pointer needs this rectangle to map the pointer into the text.
  state.field_text_rect = text_rect;
  // Outside editing the form's value is drawn from its start, without the editor or its scroll.
  if (!state.editing || !state.editor) {
    canvas.draw_list.push(graphics::PushClip{text_rect, canvas.transform()});
    graphics::draw_text(canvas, state.settings_form.server_address, static_cast<float>(text_rect.x0),
                        static_cast<float>(middle + 5), kFieldTextSize, kText);
    canvas.draw_list.push(graphics::PopClip{});
    return;
  }
  FieldEditor& editor = *state.editor;
  // The heights, caret and selection rectangles below are all read from this layout, so it is
  // refreshed first.
  editor.refresh_layout();
  const double top = middle - editor.layout_height() / 2;
  const double width = text_rect.width();
  double wanted = state.field_text_scroll;
  Rect caret{};
  if (editor.show_caret) {
    caret = editor.caret_rect(1.5);
    // Moves the scroll only as far as the caret needs. With a width of 200 and a scroll of 0, a
    // caret at 250 to 251.5 gives 51.5; a caret then moved to 30 brings it back to 30.
    wanted = std::min(caret.x0, std::max(state.field_text_scroll, caret.x1 - width));
  }
  // The 2 extra pixels leave room for the caret, 1.5 wide, after the last character.
  const double max_scroll = std::max(0.0, editor.layout_width() + 2 - width);
  state.field_text_scroll = std::min(max_scroll, std::max(0.0, wanted));
  const double ox = text_rect.x0 - state.field_text_scroll;
  canvas.draw_list.push(graphics::PushClip{text_rect, canvas.transform()});
  for (const Rect& r : editor.selection_rects()) {
    canvas.draw_list.push(graphics::Fill{Rect{r.x0 + ox, r.y0 + top, r.x1 + ox, r.y1 + top},
                                         graphics::SolidBrush{with_alpha(kAccent, 0.33f)}, canvas.transform()});
  }
  const auto& layout = editor.layout();
  // An empty text can have a layout without lines, hence the check before front().
  const double baseline = layout.lines.empty() ? 0.0 : layout.lines.front().baseline;
  graphics::push_glyph_runs(canvas.draw_list, layout, static_cast<float>(ox), static_cast<float>(top + baseline), kText,
                            canvas.transform());
  if (editor.show_caret) {
    canvas.draw_list.push(graphics::Fill{Rect{caret.x0 + ox, caret.y0 + top, caret.x1 + ox, caret.y1 + top},
                                         graphics::SolidBrush{kText}, canvas.transform()});
  }
  canvas.draw_list.push(graphics::PopClip{});
  if (state.window) {
    Rect area = editor.ime_cursor_area();
    // Moved from layout to window coordinates and then held inside the text rectangle, so the
    // input method is not pointed at a place that has scrolled out of the field.
    area = Rect{area.x0 + ox, area.y0 + top, area.x1 + ox, area.y1 + top};
    auto clampx = [&](double v) { return std::clamp(v, text_rect.x0, text_rect.x1); };
    auto clampy = [&](double v) { return std::clamp(v, text_rect.y0, text_rect.y1); };
    state.window->set_ime_cursor_area(Rect{clampx(area.x0), clampy(area.y0), clampx(area.x1), clampy(area.y1)});
  }
}

}  // namespace qb::ui
