#pragma once
// The server-address text field: its editor (app_state/field_editor.hpp), and the operations that
// give it the keyboard, feed it typed, pasted and input-method text, store its value in the settings
// form and validate the address before the settings are saved.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state/field_editor.hpp"
#include "graphics/geometry.hpp"

namespace qb::shell {
struct AppState;
}

namespace qb::ui {

using graphics::Rect;

inline constexpr std::size_t kFieldLimit = 255;

// The clipboard as the text field uses it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void set_text(std::string_view text) = 0;
  virtual std::optional<std::string> text() = 0;
};

void focus_text_field(shell::AppState& state, bool select_all);
void place_caret_by_pointer(shell::AppState& state, bool extend);
void insert_field_text(shell::AppState& state, std::string_view text);
void insert_limited_text(FieldEditor& editor, std::string_view text);
std::string filter_field_input(std::string_view text, std::size_t max_chars);
void store_field_value(shell::AppState& state);
void commit_text_field(shell::AppState& state);
void reset_input_state(shell::AppState& state);
// The address exactly as the rules accept it (ASCII, after UTS #46 for a non-ASCII host), or none.
std::optional<std::string> normalize_server_address(std::string_view text);

// Input-method composition while the field is being edited: a pre-edit (saving the selection first
// when no composition is under way; a pre-edit with a control character cancels instead), and the
// cancellation (input method switched off).
void set_field_preedit(shell::AppState& state, std::string_view preedit,
                       std::optional<std::pair<std::size_t, std::size_t>> cursor);
void cancel_field_composition(shell::AppState& state);

// Clipboard keys while editing: copy the selection, cut it, paste (trimmed of white space).
void copy_field_selection(shell::AppState& state, Clipboard& clipboard);
void cut_field_selection(shell::AppState& state, Clipboard& clipboard);
void paste_into_field(shell::AppState& state, Clipboard& clipboard);

// Draws the field over the box (x0, y0)–(x1, y0 + 42) inside the settings screen.
void draw_text_field(shell::AppState& state, double x0, double y0, double x1);

}  // namespace qb::ui
