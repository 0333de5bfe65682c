// The skin's face preview.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cairo.h>

#include "fixture.hpp"
#include "interface/preview_scenes.hpp"
#include "interface/screens.hpp"
#include "support/temp_dir.hpp"

namespace qb::ui {
namespace {

// A w × h skin: the face opaque (10, 20, 30) with a transparent face pixel at (8, 8) stored as
// (200, 100, 50); the hat pixels (40, 9) opaque (250, 0, 0) and (41, 9) half transparent (0, 0, 250).
bool write_skin(const std::filesystem::path& file, int w, int h) {
  // ARGB32 image surfaces start out fully transparent, so every pixel that is not painted below,
  // the rest of the hat area included, lets the face show through.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 10 / 255.0, 20 / 255.0, 30 / 255.0);
  cairo_rectangle(cr, 8, 8, 8, 8);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Cairo needs a flush before its pixel bytes are touched directly and a mark_dirty afterwards;
  // otherwise the hand-written pixels could be missed when the PNG is written.
  cairo_surface_flush(s);
  auto px = [&](int x, int y) {
    return cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4;
  };
  // Premultiplied BGRA.
  std::uint8_t* transparent = px(8, 8);
  transparent[0] = 0; transparent[1] = 0; transparent[2] = 0; transparent[3] = 0;
  std::uint8_t* red = px(40, 9);
  red[0] = 0; red[1] = 0; red[2] = 250; red[3] = 255;
  std::uint8_t* half = px(41, 9);
  // The colour is multiplied by alpha before it is stored: blue 250 × 128 / 255 is about 125.5,
  // kept as 125.
  half[0] = 125; half[1] = 0; half[2] = 0; half[3] = 128;
  cairo_surface_mark_dirty(s);
  // The result is held in a variable so that the surface is released on success and on failure
  // alike.
  const bool ok = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// The face pixel (x, y) as premultiplied BGRA.
const std::uint8_t* face_pixel(const graphics::Pixmap& face, int x, int y) {
  // Pending drawing is flushed first because the bytes are read directly. The returned pointer
  // looks into the surface's own memory, so the face must outlive it.
  cairo_surface_flush(face.surface());
  return cairo_image_surface_get_data(face.surface()) + y * cairo_image_surface_get_stride(face.surface()) + x * 4;
}

// The face starts at (8, 8) and the hat at (40, 8) in the skin, so hat pixel (40, 9) lands on
// preview pixel (0, 1) and (41, 9) on (1, 1). Both areas lie in the top 16 rows, which is why
// heights 64 and 32 must give the same picture.
TEST(SkinFace, HatOverFaceForBothSkinSizes) {
  qb::test::TempDir dir;
  for (int h : {64, 32}) {
    const auto file = dir / ("skin" + std::to_string(h) + ".png");
    ASSERT_TRUE(write_skin(file, 64, h));
    storage::LauncherSettings form;
    form.custom_skin = file;
    auto face = load_skin_face_preview(form);
    ASSERT_TRUE(face) << face.error();
    ASSERT_EQ((*face)->width(), 8);
    // Preview pixel (3, 3) comes from skin pixel (11, 11), where no hat pixel was written, so the
    // face colour must arrive unchanged. Red is at index 2 and blue at index 0.
    const std::uint8_t* plain = face_pixel(**face, 3, 3);
    EXPECT_EQ(plain[2], 10);
    EXPECT_EQ(plain[1], 20);
    EXPECT_EQ(plain[0], 30);
    EXPECT_EQ(plain[3], 255);
    EXPECT_EQ(face_pixel(**face, 0, 0)[3], 255);  // a transparent face pixel is drawn opaque
    const std::uint8_t* opaque_hat = face_pixel(**face, 0, 1);
    EXPECT_EQ(opaque_hat[2], 250);
    EXPECT_EQ(opaque_hat[0], 0);
    // (127 × F + 128 × H) / 255 rounded down: blue (127 × 30 + 128 × 250) / 255 = 140.
    const std::uint8_t* half_hat = face_pixel(**face, 1, 1);
    // Blue may be off by one because the half transparent colour is rounded on its way through the
    // PNG. Red has no such slack: the hat adds none, and 127 × 10 / 255 = 4.98 must be cut to 4,
    // not rounded to 5.
    EXPECT_NEAR(half_hat[0], (127 * 30 + 128 * 250) / 255, 1);
    EXPECT_EQ(half_hat[2], (127 * 10) / 255);
  }
}

TEST(SkinFace, RefusedFiles) {
  qb::test::TempDir dir;
  const auto big = dir / "big.png";
  // A valid PNG, so only its dimensions can be the reason for the refusal.
  ASSERT_TRUE(write_skin(big, 128, 128));
  const auto not_png = dir / "photo.png";
  qb::test::write_text(not_png, "\xFF\xD8\xFF\xE0 JFIF not a png");
  const auto huge = dir / "huge.png";
  // The content is no PNG either, yet the table expects the size message, so the size has to be
  // judged before the content is decoded.
  qb::test::write_text(huge, std::string(600 * 1024, 'x'));
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {big, "Для скина нужен PNG размером 64 × 64 или 64 × 32."},
      {huge, "Размер PNG превышает 512 КБ."},
      {not_png, ""},
      {dir / "missing.png", ""},
      // Neither may hold the window: only a regular file is read, at once.
      {dir / "fifo.png", "не обычный файл"},
      {dir.path(), "не обычный файл"},
  };
  // A fifo without a writer blocks an ordinary open for reading, so a loader that opened it that
  // way would hang the test here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  for (const auto& [file, text] : cases) {
    storage::LauncherSettings form;
    form.custom_skin = file;
    auto face = load_skin_face_preview(form);
    ASSERT_FALSE(face) << file;
    // An empty text in the table means that the file must be refused but the wording of the error
    // is left free.
    if (!text.empty()) {
      EXPECT_EQ(face.error(), text);
    }
  }
  // The player's own pick may be a link to his skin.
  ASSERT_TRUE(write_skin(dir / "mine.png", 64, 64));
  // The link points at a regular file, so the regular-file rule has to look at the target and not
  // at the link itself.
  std::filesystem::create_symlink(dir / "mine.png", dir / "linked.png");
  storage::LauncherSettings linked;
  linked.custom_skin = dir / "linked.png";
  EXPECT_TRUE(load_skin_face_preview(linked));

  // Exactly 512 KiB is read whole (and then fails only as a PNG).
  const auto edge = dir / "edge.png";
  // The limit is inclusive: 524288 bytes may be read, and the error that follows must not be the
  // one about size.
  qb::test::write_text(edge, std::string(512 * 1024, 'x'));
  storage::LauncherSettings form;
  form.custom_skin = edge;
  auto face = load_skin_face_preview(form);
  ASSERT_FALSE(face);
  EXPECT_NE(face.error(), "Размер PNG превышает 512 КБ.");
}

TEST(SkinFace, DefaultSkinByModelBelowTheDataRoot) {
  qb::test::TempDir root;
  const auto folder = root / "runtime/client/prepared/26.3/assets/minecraft/textures/entity/player";
  std::filesystem::create_directories(folder / "slim");
  ASSERT_TRUE(write_sample_skin(folder / "slim/alex.png"));
  storage::LauncherSettings form;
  form.slim_skin = true;
  EXPECT_TRUE(load_skin_face_preview(form, root.path()));
  form.slim_skin = false;
  // The player folder exists and holds slim/alex.png, but the wide model must not fall back to the
  // slim skin.
  EXPECT_FALSE(load_skin_face_preview(form, root.path()));  // no steve.png yet
}

TEST(ProfileScreen, FaceOrIconAndTheStandardSkinButton) {
  auto w = test::make_window();
  auto& s = w.s();
  s.screen = Screen::Profile;
  s.settings_form.custom_skin = "/nowhere/skin.png";
  test::build(s);
  // The button depends on a custom skin being set in the form, not on whether that file can be
  // loaded.
  EXPECT_NE(test::find_region(s, InterfaceAction::UseDefaultSkin), nullptr);
  // The face is recognised by its width: no image fill in the whole draw list may be 8 pixels
  // wide.
  bool nearest_image = false;  // the 8 × 8 face
  for (const auto& c : s.draw_list.commands) {
    if (auto* f = std::get_if<graphics::Fill>(&c)) {
      if (auto* img = std::get_if<graphics::ImageBrush>(&f->brush)) nearest_image |= img->image->width() == 8;
    }
  }
  EXPECT_FALSE(nearest_image);  // no preview: the person icon instead
}

}  // namespace
}  // namespace qb::ui
