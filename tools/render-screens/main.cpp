// Renders every scene of the launcher window at the given scale factors (1 and 1.5 by default) into
// OUTPUT_FOLDER/<scene>@<scale>.png, with the fonts the tests pin, so the pictures are the same on
// every machine.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interface/preview_scenes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_fonts.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [SCALE...]\n", argv[0]);
    return 2;
  }
  qb::test::pin_test_fonts();
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  std::vector<double> scales;
  for (int i = 2; i < argc; ++i) scales.push_back(std::strtod(argv[i], nullptr));
  if (scales.empty()) scales = {1.0, 1.5};
  qb::test::TempDir skins;
  int failures = 0;
  for (const std::string& name : qb::ui::preview_scene_names()) {
    for (double scale : scales) {
      auto scene = qb::ui::render_preview_scene(name, scale, skins.path());
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "@%g.png", scale);
      const std::string file = (out / (name + suffix)).string();
      if (!scene.window || !scene.window->screen() || !qb::ui::write_png(*scene.window->screen(), file.c_str())) {
        std::fprintf(stderr, "%s: not rendered\n", file.c_str());
        ++failures;
        continue;
      }
      std::printf("%s\n", file.c_str());
    }
  }
  return failures == 0 ? 0 : 1;
}
