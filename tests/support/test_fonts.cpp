/*
 * Gives the process a private fontconfig setup made of links to installed fonts. The one function
 * links the font files into a temporary folder, checks that the two regular faces it needs are
 * there, writes a configuration naming that folder, and only then points the environment at it.
 * The work is done once, and its folder outlives the call.
 */
#include "support/test_fonts.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "support/temp_dir.hpp"

namespace qb::test {

namespace {

constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu";
// The files of fonts-dejavu-core.
constexpr const char* kFontFiles[] = {"DejaVuSans.ttf",      "DejaVuSans-Bold.ttf",  "DejaVuSansMono.ttf",
                                      "DejaVuSansMono-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"};
// The interface's own face on Linux (Arial's metrics), of fonts-liberation2.
constexpr const char* kInterfaceFontFolder = "/usr/share/fonts/truetype/liberation2";
constexpr const char* kInterfaceFontFiles[] = {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf"};

}  // namespace

void pin_test_fonts() {
  static std::once_flag once;
  // Threads that call at the same time wait here until the first has finished, so none returns
  // before the environment is set.
  std::call_once(once, [] {
    namespace fs = std::filesystem;
    // Static because the environment variable, the links and the font cache keep pointing into
    // this folder after the function returns.
    static TempDir folder;  // lives until the process ends
    const fs::path fonts = folder / "fonts";
    fs::create_directories(fonts);
    for (const char* name : kFontFiles) {
      const fs::path source = fs::path(kFontFolder) / name;
      // A font that is not installed is skipped here; the checks below decide which ones are
      // required.
      if (fs::exists(source)) fs::create_symlink(source, fonts / name);
    }
    for (const char* name : kInterfaceFontFiles) {
      const fs::path source = fs::path(kInterfaceFontFolder) / name;
      if (fs::exists(source)) fs::create_symlink(source, fonts / name);
    }
    // Only the regular sans faces are required; a missing bold, serif or monospace file passes.
    // The process is aborted because text laid out with other fonts would give different results.
    if (!fs::exists(fonts / "DejaVuSans.ttf")) {
      std::fprintf(stderr, "pin_test_fonts: %s/DejaVuSans.ttf is missing (install fonts-dejavu-core)\n",
                   kFontFolder);
      std::abort();
    }
    if (!fs::exists(fonts / "LiberationSans-Regular.ttf")) {
      std::fprintf(stderr, "pin_test_fonts: %s/LiberationSans-Regular.ttf is missing (install fonts-liberation2)\n",
                   kInterfaceFontFolder);
      std::abort();
    }
    // The configuration includes no system file, so fontconfig sees just the linked fonts.
    // Liberation Sans has no alias and must be asked for by name.
    const std::string config =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        "  <dir>" + fonts.string() + "</dir>\n"
        "  <cachedir>" + (folder / "cache").string() + "</cachedir>\n"
        "  <alias binding=\"same\"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>\n"
        "  <alias binding=\"same\"><family>sans</family><prefer><family>DejaVu Sans</family></prefer></alias>\n"
        "  <alias binding=\"same\"><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>\n"
        "  <alias binding=\"same\"><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>\n"
        "</fontconfig>\n";
    write_text(folder / "fonts.conf", config);
    ::setenv("FONTCONFIG_FILE", (folder / "fonts.conf").c_str(), 1);
    ::unsetenv("FONTCONFIG_PATH");
  });
}

}  // namespace qb::test
