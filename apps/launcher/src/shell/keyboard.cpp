// Keys and the input method: which key runs which operation of the window and the text field.
#include <algorithm>
#include <limits>

#include <gdk/gdkkeysyms.h>

#include "interface/shell_calls.hpp"
#include "interface/text_field.hpp"
#include "interface/input.hpp"
#include "interface/screens.hpp"
#include "shell/shell.hpp"
#include "util/utf8.hpp"

namespace qb::shell {
namespace {

using ui::InterfaceAction;

// The X key codes (evdev + 8) of the letters the editing keys use, at their US-layout places, so
// Ctrl and the key in the V position pastes under any layout.
constexpr std::uint16_t kKeyA = 38, kKeyC = 54, kKeyV = 55, kKeyX = 53;

// The key's position is tested first, so Ctrl+V works when the layout types a Cyrillic letter
// there. Otherwise the typed ASCII letter counts in either case: for 'v', 'v' - 'a' + 'A' gives
// 'V'.
bool is_letter(const wev::Key& key, char lower, std::uint16_t physical) {
  if (key.keycode == physical) return true;
  return key.text.size() == 1 && (key.text[0] == lower || key.text[0] == lower - 'a' + 'A');
}

// The clipboard of the text field: writes go to the desktop's clipboard at once; a read gives the
// text the clipboard has already answered with (a paste asks for it first and waits for the answer).
class FieldClipboard final : public ui::Clipboard {
 public:
  explicit FieldClipboard(AppState& s, std::optional<std::string> received = std::nullopt)
      : s_(s), received_(std::move(received)) {}
  void set_text(std::string_view text) override { ok_ = static_cast<bool>(set_clipboard_text(s_, text)); }
  std::optional<std::string> text() override { return received_; }
  bool ok() const { return ok_; }

 private:
  AppState& s_;
  std::optional<std::string> received_;
  bool ok_ = false;
};

// Runs one key against the edited field and does nothing when no field is edited. The order of the
// tests matters: Shift+Delete has to be recognised as a cut before the plain Delete branch would
// erase text.
void text_field_key(AppState& s, const wev::Key& key) {
  if (!s.editing || !s.editor) return;
  auto& ed = *s.editor;
  const bool cmd = s.command_down, shift = s.shift_down;
  const std::uint32_t k = key.keyval;
  FieldClipboard clipboard(s);
  // Stays true for the branches that rely on the store call at the end; paste, copy and typed text
  // clear it.
  bool store = true;
  if ((cmd && is_letter(key, 'v', kKeyV)) || (shift && k == GDK_KEY_Insert)) {
    // Only asks for the text; finish_paste inserts it later, so there is nothing to store yet.
    begin_paste(s);
    store = false;
  } else if ((cmd && is_letter(key, 'c', kKeyC)) || (cmd && k == GDK_KEY_Insert)) {
    if (s.window) ui::copy_field_selection(s, clipboard);
    store = false;
  } else if ((cmd && is_letter(key, 'x', kKeyX)) || (shift && k == GDK_KEY_Delete)) {
    if (s.window) ui::cut_field_selection(s, clipboard);
  } else if (cmd && is_letter(key, 'a', kKeyA)) {
    ed.select_all();
  } else if (k == GDK_KEY_Left || k == GDK_KEY_KP_Left) {
    cmd ? ed.move_word_left(shift) : ed.move_left(shift);
  } else if (k == GDK_KEY_Right || k == GDK_KEY_KP_Right) {
    cmd ? ed.move_word_right(shift) : ed.move_right(shift);
  } else if (k == GDK_KEY_Home || k == GDK_KEY_KP_Home) {
    ed.move_to_start(shift);
  } else if (k == GDK_KEY_End || k == GDK_KEY_KP_End) {
    ed.move_to_end(shift);
  } else if (k == GDK_KEY_BackSpace) {
    cmd ? ed.delete_word_backward() : ed.delete_backward();
  } else if (k == GDK_KEY_Delete || k == GDK_KEY_KP_Delete) {
    cmd ? ed.delete_word_forward() : ed.delete_forward();
  } else if (!cmd) {
    // Keys that carry no text, such as a lone modifier, insert nothing.
    if (!key.text.empty()) ui::insert_field_text(s, key.text);
    store = false;
  } else {
    // An unassigned Ctrl combination leaves the field and its stored value as they were.
    return;
  }
  if (store) ui::store_field_value(s);
}

}  // namespace

void begin_paste(AppState& s) {
  GtkShellWindow* w = gtk_window_of(s);
  if (!w) return;
  static std::uint64_t last_id = 0;
  // The pending paste is recorded before the request goes out, because finish_paste ignores an
  // answer when none is pending. The static counter gives successive requests the ids 1, 2, 3, so
  // a new paste does not share its id with an earlier one.
  s.paste = PendingPaste{++last_id, s.now() + kPasteWait, {}};
  w->request_clipboard_text(s.paste->id);
}

void finish_paste(AppState& s, std::optional<std::string> text, EventLoop& loop) {
  // An answer that comes after the paste has already ended is dropped here.
  if (!s.paste) return;
  // The held input is moved out before the reset destroys it, and the reset comes before the
  // replay so that a held Ctrl+V can start a new pending paste.
  std::vector<WindowEvent> held = std::move(s.paste->held);
  s.paste.reset();
  if (text) {
    FieldClipboard clipboard(s, std::move(text));
    ui::paste_into_field(s, clipboard);
  }
  request_redraw(s);
  // In their order; a paste among them holds the rest again until it ends.
  for (auto& event : held) handle_window_event(s, event, loop);
}

void handle_key(AppState& s, const wev::Key& key) {
  if (!key.pressed || s.folder_move) return;
  // While the input method composes, its keys must not act here: Enter would commit the field and
  // Escape would leave the screen in the middle of a composition.
  if (s.editing && s.editor && s.editor->is_composing()) return;
  const bool slider = s.focused_control.is(InterfaceAction::MemoryLimitSlider);
  const std::uint32_t k = key.keyval;
  auto perform_focused = [&] {
    if (!s.focused_control.is_none()) ui::perform_action(s, s.focused_control.action, s.focused_control.argument);
  };
  switch (k) {
    // Outside a field, auto-repeat is ignored, so holding Enter runs the focused control once.
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      if (s.editing)
        ui::commit_text_field(s);
      else if (!key.repeat)
        perform_focused();
      break;
    // GDK reports Shift+Tab as ISO_Left_Tab, so both key values are needed.
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      if (!s.alt_down && !s.command_down)
        ui::move_keyboard_focus(s);
      else
        text_field_key(s, key);
      break;
    // In a field the space is typed, repeats included. A repeat outside a field also reaches
    // text_field_key, which returns at once because nothing is edited.
    case GDK_KEY_space:
      if (!s.editing && !key.repeat)
        perform_focused();
      else
        text_field_key(s, key);
      break;
    case GDK_KEY_Left:
    case GDK_KEY_Right:
      if (slider) {
        // One press moves the limit by 256 MiB, so 4096 becomes 3840 or 4352. The arithmetic is
        // unsigned and therefore saturates: 200 going left gives 0 instead of wrapping to a huge
        // value, and the right side stops at the type's maximum.
        const std::uint32_t m = s.settings_form.memory_mib;
        ui::set_memory_limit(s, k == GDK_KEY_Left ? (m >= 256 ? m - 256 : 0)
                                                  : (m > std::numeric_limits<std::uint32_t>::max() - 256
                                                         ? std::numeric_limits<std::uint32_t>::max()
                                                         : m + 256));
      } else {
        text_field_key(s, key);
      }
      break;
    // The focused slider comes first and jumps to its ends; load_app_state keeps the upper one at
    // 1024 or more. On the settings screen the view then scrolls by its whole range, unless a
    // field is being edited.
    case GDK_KEY_Home:
    case GDK_KEY_End:
      if (slider)
        ui::set_memory_limit(s, k == GDK_KEY_Home ? 1024 : s.memory_max_mib);
      else if (s.screen == ui::Screen::Settings && !s.editing)
        ui::scroll_by(s, k == GDK_KEY_Home ? -s.max_scroll : s.max_scroll);
      else
        text_field_key(s, key);
      break;
    case GDK_KEY_Page_Up:
    case GDK_KEY_Page_Down: {
      // A settings page is the viewport height less 28, which keeps a strip of the old page in
      // view, but at least 40: a height of 500 scrolls 472, and a height of 60 scrolls 40 rather
      // than 32.
      const double step = s.screen == ui::Screen::Settings
                              ? std::max(s.settings_viewport.y1 - s.settings_viewport.y0 - 28.0, 40.0)
                              : 230.0;
      ui::scroll_by(s, k == GDK_KEY_Page_Up ? -step : step);
      break;
    }
    case GDK_KEY_Escape:
      if (s.console_mode)
        start_close_animation(s);
      else
        ui::switch_screen(s, ui::Screen::Home);
      break;
    default:
      // The console window takes Ctrl+C for the game log before the text field can see it.
      if (s.console_mode && s.command_down && key.text.size() == 1 && (key.text[0] == 'c' || key.text[0] == 'C')) {
        copy_game_log(s);
      } else {
        text_field_key(s, key);
      }
      break;
  }
  request_redraw(s);
}

// Input-method text counts only while a field is edited. Committed text takes the same insertion
// path as typed keys, while a preedit is handed over with its cursor as provisional text.
void handle_ime(AppState& s, const WindowEvent& event) {
  if (!s.editing) return;
  if (const auto* e = std::get_if<wev::ImePreedit>(&event)) {
    ui::set_field_preedit(s, e->text, e->cursor);
  } else if (const auto* c = std::get_if<wev::ImeCommit>(&event)) {
    ui::insert_field_text(s, c->text);
  } else if (std::holds_alternative<wev::ImeDisabled>(event)) {
    ui::cancel_field_composition(s);
  }
  request_redraw(s);
}

}  // namespace qb::shell
