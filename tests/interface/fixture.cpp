/*
 * Makes launcher states that tests can lay out, point at and query without a real window, and
 * stands in for two shell calls with counters. A test makes a window, changes its state, builds a
 * frame and then reads the regions which that frame recorded, so a changed state shows in them
 * only after another build. The counters belong to the whole process, and making a window does not
 * reset them.
 */
#include "fixture.hpp"

#include <cmath>

#include "graphics/embedded_images.hpp"
#include "interface/preview_scenes.hpp"
#include "interface/screens.hpp"
#include "interface/shell_calls.hpp"
#include "interface/text_field.hpp"
#include "support/test_fonts.hpp"

namespace qb::ui {

// The shell's commit, counted: the form becomes the applied settings without a file.
void commit_settings(shell::AppState& state) {
  ++test::commit_calls;
  apply_settings_form(state);
}

bool poll_game_log(shell::AppState&) {
  ++test::poll_calls;
  return false;
}

namespace test {

int commit_calls = 0;
int poll_calls = 0;

Window make_window(double scale, double w, double h) {
  qb::test::pin_test_fonts();
  // Decoded on the first call only; later windows take their pictures from the same object.
  static const graphics::EmbeddedImages images = *graphics::decode_embedded_images();
  Window out;
  out.state = std::make_unique<shell::AppState>();
  auto& s = *out.state;
  s.clock.fixed = Instant{} + std::chrono::seconds(1000);
  s.background_image = images.background;
  s.logo_image = images.logo;
  shell::init_text(s);
  s.signed_in_player = "Calm_Owl";
  s.settings_form.server_address = "play.quillbrook.net:25566";
  s.applied_settings = s.settings_form;
  s.memory_max_mib = 16297;
  // The size rounds to whole pixels: 710 at scale 1.25 is 887.5, stored as 888, which build turns
  // back into 710.4.
  out.window = std::make_shared<OffscreenWindow>(
      PixelSize{static_cast<std::uint32_t>(std::lround(w * scale)), static_cast<std::uint32_t>(std::lround(h * scale))},
      scale);
  s.window = out.window;
  s.window_width = out.window->inner_size().width;
  s.window_height = out.window->inner_size().height;
  return out;
}

Window settings_window(SettingsSection section, double w, double h) {
  Window out = make_window(1, w, h);
  out.s().screen = Screen::Settings;
  out.s().settings_section = section;
  build(out.s());
  return out;
}

// Regions are logical but the state keeps physical pixels: (100, 40) at 1.5 becomes (150, 60).
void point_at(shell::AppState& state, double x, double y) {
  state.pointer_inside = true;
  state.pointer_x = static_cast<float>(x * state.scale_factor());
  state.pointer_y = static_cast<float>(y * state.scale_factor());
}

void build(shell::AppState& state) {
  const auto size = state.window->inner_size();
  const double s = state.scale_factor();
  state.draw_list.clear();
  build_interface(state, size.width / s, size.height / s);
}

std::vector<ControlId> controls(const shell::AppState& state) {
  std::vector<ControlId> out;
  for (const auto& r : state.hit_regions) out.push_back(r.control());
  return out;
}

// The result points into hit_regions, so look it up again after a rebuild.
const HitRegion* find_region(const shell::AppState& state, InterfaceAction action, std::uint8_t argument) {
  for (const auto& r : state.hit_regions) {
    if (r.control().same(ControlId{action, argument})) return &r;
  }
  return nullptr;
}

}  // namespace test
}  // namespace qb::ui
