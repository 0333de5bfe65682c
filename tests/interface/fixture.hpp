#pragma once
// A launcher window state without a screen: an offscreen window of a given logical size and scale,
// the pinned test fonts, and the shell's settings commit counted instead of saved.
#include <memory>

#include "interface/offscreen_window.hpp"
#include "app_state/app_state.hpp"

namespace qb::ui::test {

// How often the interface asked the shell to commit the settings, and the game-log polls.
extern int commit_calls;
extern int poll_calls;

struct Window {
  std::unique_ptr<shell::AppState> state;
  std::shared_ptr<OffscreenWindow> window;
  shell::AppState& s() { return *state; }
};

// Signed in, on Home, with the embedded pictures; w and h are logical pixels.
Window make_window(double scale = 1.0, double w = 1200, double h = 710);

// The settings screen on a section, built once.
Window settings_window(SettingsSection section, double w = 1200, double h = 710);

// The pointer at a logical point.
void point_at(shell::AppState& state, double x, double y);

// Rebuilds the frame as render_frame does.
void build(shell::AppState& state);

// The regions of the frame as (action, argument) pairs, in recorded order.
std::vector<ControlId> controls(const shell::AppState& state);

const HitRegion* find_region(const shell::AppState& state, InterfaceAction action, std::uint8_t argument = 0);

}  // namespace qb::ui::test
