// The profile screen: the account with its sign-out button, and the character with the skin's face,
// the choice of skin model and the way back to the standard skin.
#include <vector>

#include "graphics/icons.hpp"
#include "graphics/png_decode.hpp"
#include "graphics/text.hpp"
#include "interface/model.hpp"
#include "interface/palette.hpp"
#include "interface/screens.hpp"
#include "platform/bounded_read.hpp"
#include "app_state/app_state.hpp"
#include "storage/data_root.hpp"
#include "util/error.hpp"

namespace qb::ui {

using namespace palette;
using graphics::IconKind;
using shell::AppState;

namespace {

// 512 × 1024 bytes. The error text for an oversized file names 512 KB, so the two must change
// together.
constexpr std::size_t kSkinFileLimit = 524288;

}  // namespace

// Picks the skin file, reads it up to the limit, decodes it and flattens face and hat into one
// opaque 8 × 8 image. Each failing step returns its message as the error. data_root matters only
// when the form has no custom skin.
Result<std::shared_ptr<const graphics::Pixmap>> load_skin_face_preview(const storage::LauncherSettings& form,
                                                                      const std::filesystem::path& data_root) {
  std::filesystem::path file;
  if (form.custom_skin) {
    file = *form.custom_skin;
  } else {
    file = data_root / "runtime/client/prepared/26.3/assets/minecraft/textures/entity/player" /
           (form.slim_skin ? "slim/alex.png" : "wide/steve.png");
  }
  // A FIFO or device named as the skin must not hold the window: only a regular file is read. The
  // player's own pick may be a link to his file; the prepared default never is one.
  auto read = platform::read_file_bounded(file, kSkinFileLimit, form.custom_skin ? platform::FinalLink::follow
                                                                                 : platform::FinalLink::refuse);
  if (!read) return std::unexpected(std::move(read.error().text));
  if (read->too_large) return std::unexpected(std::string("Размер PNG превышает 512 КБ."));
  const std::string& bytes = read->bytes;
  auto image = graphics::decode_png_rgba(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), true);
  if (!image) return std::unexpected(image.error());
  std::vector<std::uint8_t> face(8 * 8 * 4);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return &image->pixels[(y * image->width + x) * 4]; };
  for (std::uint32_t y = 8; y < 16; ++y) {
    for (std::uint32_t x = 8; x < 16; ++x) {
      const std::uint8_t* f = at(x, y);
      // The hat layer's front lies 32 pixels to the right of the face, so its pixels start at (40,
      // 8).
      const std::uint8_t* h = at(x + 32, y);
      const unsigned ha = h[3];
      std::uint8_t* out = &face[((y - 8) * 8 + (x - 8)) * 4];
      // Integer blend of hat over face. Alpha 0 gives the face value exactly and 255 the hat
      // value; with alpha 128, face 84 and hat 115 the result is (127 × 84 + 128 × 115) / 255 =
      // 99, rounded down.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(((255 - ha) * f[c] + ha * h[c]) / 255);
      // The face pixel's own alpha is ignored, so the preview has no holes.
      out[3] = 255;
    }
  }
  return graphics::Pixmap::from_rgba(8, 8, face);
}

Result<std::shared_ptr<const graphics::Pixmap>> load_skin_face_preview(const storage::LauncherSettings& form) {
  // The data root is resolved only when the default skin is needed; with a custom skin the empty
  // path is never read.
  return load_skin_face_preview(form, form.custom_skin ? std::filesystem::path() : storage::resolve_data_root());
}

void build_profile_screen(AppState& state, double x, double y, double c) {
  auto canvas = state.canvas();
  // The character block takes 57% of the width left after a 24-pixel gap. With c = 1000, g is
  // 556.32 and the account block starts at x + 580.32.
  const double g = 0.57 * (c - 24);
  const bool wide = c >= 710;
  const double m = y + 70;
  graphics::draw_text(canvas, "Профиль", static_cast<float>(x), static_cast<float>(y + 48), 42, kText);

  // The character block first, the account block beside it (wide) or below it.
  const double cr = wide ? x + g : x + c;
  graphics::draw_text(canvas, "Персонаж", static_cast<float>(x + 26), static_cast<float>(m + 40), 20, kText);
  if (state.face_preview) {
    const auto& img = state.face_preview;
    // The transform scales first and then moves, so the 8 × 8 face covers 64 × 64 logical pixels
    // from (x + 43, m + 84). Nearest sampling keeps the skin's pixels sharp.
    canvas.draw_list.push(graphics::Fill{
        Rect{0, 0, static_cast<double>(img->width()), static_cast<double>(img->height())},
        graphics::ImageBrush{img, 1.0f, graphics::ImageQuality::Nearest},
        canvas.transform() * graphics::Affine::translate(x + 43, m + 84) * graphics::Affine::scale(8)});
  } else {
    graphics::draw_icon(canvas, IconKind::Person, x + 75, m + 116, kAccountTeal);
  }
  graphics::draw_text(canvas, "Модель скина", static_cast<float>(x + 146), static_cast<float>(m + 76), 14, kAccountTeal);
  // Keeps 26 pixels free at the block's right edge. At c = 710 in the wide layout this gives
  // 391.02 - 146 - 26 = 219.02, just under the cap of 220.
  const double bw = std::min(220.0, cr - (x + 146) - 26);
  const bool slim = state.settings_form.slim_skin;

  const double ax = wide ? x + g + 24 : x;
  // In the narrow layout the account block starts 40 pixels below the standard skin button, which
  // ends at m + 240. That room is kept even when the button is not drawn.
  const double ay = wide ? m : m + 280;
  graphics::draw_icon(canvas, IconKind::Person, ax + 35, ay + 35, kAccountTeal);
  graphics::draw_text(canvas, "Аккаунт Quillbrook", static_cast<float>(ax + 54), static_cast<float>(ay + 40), 15,
                      kAccountTeal);
  graphics::draw_clipped_text(canvas, state.signed_in_player.value_or(std::string()),
                              Rect{ax + 26, ay + 62, x + c - 26, ay + 116}, 27, kText);

  // Controls in focus order: sign-out, the two models, the standard skin.
  draw_button(state, Rect{ax + 26, ay + 128, ax + 192, ay + 166}, InterfaceAction::SignOut, 0, "Выйти из аккаунта",
              graphics::kNoIcon, false);
  // The argument carries the model, 0 for classic and 1 for slim, and the primary style marks the
  // chosen one, so exactly one of the two buttons has it.
  draw_button(state, Rect{x + 146, m + 88, x + 146 + bw, m + 127}, InterfaceAction::SetSkinModel, 0,
              "Классическая · Стив", graphics::kNoIcon, !slim);
  draw_button(state, Rect{x + 146, m + 134, x + 146 + bw, m + 173}, InterfaceAction::SetSkinModel, 1, "Тонкая · Алекс",
              graphics::kNoIcon, slim);
  // Comes last, so its absence does not shift the focus order of the other controls.
  if (state.settings_form.custom_skin) {
    draw_button(state, Rect{x + 26, m + 204, x + 190, m + 240}, InterfaceAction::UseDefaultSkin, 0, "Стандартный скин",
                graphics::kNoIcon, false);
  }
}

}  // namespace qb::ui
