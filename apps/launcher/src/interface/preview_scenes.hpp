#pragma once
// Reproducible states of the launcher window, one per screen and situation, for rendered previews of
// the interface (the render tool and the golden images of the tests). Each scene fixes the clock, so
// progress highlights, fades and window animations land on the same instant every time.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interface/offscreen_window.hpp"
#include "app_state/app_state.hpp"

namespace qb::ui {

struct PreviewScene {
  std::unique_ptr<shell::AppState> state;
  std::shared_ptr<OffscreenWindow> window;
};

std::vector<std::string> preview_scene_names();

// The scene at that scale factor, rendered and presented; `skin_folder` receives the sample skin
// file of the profile scenes. Unknown names give a scene with no state.
PreviewScene render_preview_scene(std::string_view name, double scale, const std::filesystem::path& skin_folder);

// What the shell's settings commit does, without the settings file: the form, its server address as
// the address rules give it (or the applied one with the form error), becomes the applied settings.
void apply_settings_form(shell::AppState& state);

// A 64 × 64 sample skin (face, a partly transparent hat layer) as PNG bytes written to the file.
bool write_sample_skin(const std::filesystem::path& file);

}  // namespace qb::ui
