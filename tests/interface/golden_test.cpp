// A few whole frames compared with rendered images kept beside the tests (the interface's Liberation
// Sans through the pinned test fonts), with a small tolerance per pixel for rasteriser rounding.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>

#include "fixture.hpp"
#include "interface/preview_scenes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fonts.hpp"

namespace qb::ui {
namespace {

namespace fs = std::filesystem;

// The golden folder: beside this file, found from the source path or upwards from the working folder.
fs::path golden_folder() {
  const fs::path beside = fs::path(__FILE__).parent_path() / "golden";
  if (fs::exists(beside)) return beside;
  for (fs::path dir = fs::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "tests/interface/golden")) return dir / "tests/interface/golden";
    if (dir == dir.parent_path()) break;
  }
  return beside;
}

constexpr int kTolerance = 6;  // per channel, 0..255

TEST(Golden, ScenesMatchTheirImages) {
  qb::test::pin_test_fonts();
  qb::test::TempDir skins;
  const std::pair<const char*, double> cases[] = {
      {"home", 1.0}, {"settings-editing", 1.5}, {"profile", 1.0}, {"sign-in-pending", 1.0}, {"fade-half", 1.0}};
  for (auto [name, scale] : cases) {
    char file[64];
    std::snprintf(file, sizeof file, "%s@%g.png", name, scale);
    const fs::path golden = golden_folder() / file;
    auto scene = render_preview_scene(name, scale, skins.path());
    ASSERT_TRUE(scene.window && scene.window->screen()) << name;
    const MemorySurface& got = *scene.window->screen();
    if (std::getenv("QB_UPDATE_GOLDEN") != nullptr) {
      ASSERT_TRUE(write_png(got, golden.c_str()));
      continue;
    }
    cairo_surface_t* want = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(want), CAIRO_STATUS_SUCCESS) << golden;
    ASSERT_EQ(cairo_image_surface_get_width(want), got.width()) << name;
    ASSERT_EQ(cairo_image_surface_get_height(want), got.height()) << name;
    const std::uint8_t* data = cairo_image_surface_get_data(want);
    const int stride = cairo_image_surface_get_stride(want);
    int worst = 0;
    long off = 0;
    for (int y = 0; y < got.height(); ++y) {
      for (int x = 0; x < got.width(); ++x) {
        const std::uint8_t* a = got.pixel(x, y);
        const std::uint8_t* b = data + y * stride + x * 4;
        for (int c = 0; c < 4; ++c) {
          const int d = std::abs(int(a[c]) - int(b[c]));
          worst = std::max(worst, d);
          off += d > kTolerance;
        }
      }
    }
    cairo_surface_destroy(want);
    EXPECT_EQ(off, 0) << name << ": " << off << " channels differ, by up to " << worst;
  }
}

}  // namespace
}  // namespace qb::ui
