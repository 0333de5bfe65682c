// The prepared resources' integrity record and the recipe file, both written by the preparation
// program (or anyone with the data folder) and read back by the launcher.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "client_install/integrity.hpp"
#include "client_install/recipe.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& channel_folder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("qb-fuzz-recipe-" + std::to_string(::getpid()));
    fs::create_directories(f / "prepared");
    return f;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto record = qb::client_install::parse_integrity_record(bytes)) {
    for (const auto& [key, entry] : *record) (void)qb::client_install::is_valid_record_path(entry.path);
  }
  {
    std::ofstream out(channel_folder() / "prepared" / qb::client_install::kRecipeFileName, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  (void)qb::client_install::read_recipe_line(channel_folder());
  (void)qb::client_install::recipe_file_matches(channel_folder(), bytes);
  return 0;
}
