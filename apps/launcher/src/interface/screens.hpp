#pragma once
// The builders of the frame and of each content screen. Each appends draw commands and records the
// regions of its controls; none keeps state of its own.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "graphics/draw_list.hpp"
#include "graphics/pixmap.hpp"
#include "storage/settings.hpp"
#include "util/result.hpp"

namespace qb::shell {
struct AppState;
}

namespace qb::ui {

// The whole frame for a client area of w × h logical pixels; ends by setting the pointer cursor.
void build_interface(shell::AppState& state, double w, double h);

void build_home_screen(shell::AppState& state, double x, double y, double w);
void build_about_screen(shell::AppState& state, double x, double y, double w);
void build_console_screen(shell::AppState& state, double x, double y, double w);

struct LogMeasure {
  double height = 0;
  std::size_t rows = 0;
};
LogMeasure measure_log_height(std::string_view log, double w);

// The settings panel (x0, y0)–(x1, y1); `card_drawn` when its card already lies in the frame's
// backdrop (push_settings_card).
void build_settings_screen(shell::AppState& state, double x0, double y0, double x1, double y1,
                           bool card_drawn = false);
// The panel's card: the translucent rounded background and its outline.
void push_settings_card(graphics::Canvas& canvas, const graphics::Rect& panel);
// A change of the settings form is saved this long after the last one, so a drag or typing saves once.
inline constexpr std::chrono::milliseconds kSettingsSaveDelay{330};
void set_memory_limit(shell::AppState& state, std::uint32_t mib);
void drag_memory_slider(shell::AppState& state);
std::string format_gigabytes(std::uint32_t mib);
// The content height of a settings section's base layout.
double settings_section_base_height(std::uint8_t section);

void build_profile_screen(shell::AppState& state, double x, double y, double c);
// The 8 × 8 face (the hat layer over it) of the form's skin file, or an error text.
Result<std::shared_ptr<const graphics::Pixmap>> load_skin_face_preview(const storage::LauncherSettings& form);
// The same below an explicit data root.
Result<std::shared_ptr<const graphics::Pixmap>> load_skin_face_preview(const storage::LauncherSettings& form,
                                                                      const std::filesystem::path& data_root);

}  // namespace qb::ui
