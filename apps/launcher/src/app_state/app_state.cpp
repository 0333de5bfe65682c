/*
 * Builds the text engine before the editor that uses it, and flags frames for rebuilding even
 * while there is no window.
 */
#include "app_state/app_state.hpp"

namespace qb::shell {

void init_text(AppState& state) {
  if (!state.text_engine) state.text_engine = std::make_unique<graphics::PangoTextEngine>();
  if (!state.editor) state.editor = std::make_unique<ui::FieldEditor>(*state.text_engine, ui::kFieldTextSize);
}

void request_redraw(AppState& state) {
  state.dirty = true;
  state.redraw_needed = true;
  if (state.window) state.window->request_redraw();
}

}  // namespace qb::shell
