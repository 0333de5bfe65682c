#pragma once
// The resource recipe (which release files feed the preparation), the recipe file that says what the
// prepared folder was built from, and the swap that moves the old prepared folder aside while a new one
// is built and puts it back unless the new one is committed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_install/manifest.hpp"
#include "util/result.hpp"

namespace qb::client_install {

namespace fs = std::filesystem;

inline constexpr std::string_view kRecipeHeader = "Quillbrook Minecraft 26.3 resource recipe v1\n";
inline constexpr std::string_view kRecipeFileName = ".quillbrook-recipe-26.3";
inline constexpr std::string_view kRecipeTempName = ".quillbrook-recipe-26.tmp";
inline constexpr std::string_view kPreviousPreparedRelativePath = "prepared/.quillbrook-previous-26.3";
inline constexpr std::string_view kSavedManifestName = ".quillbrook-client-manifest.json";
inline constexpr std::uint64_t kMaxSavedManifestSize = 262144;

// 64 lower-case hex digits.
using ResourceRecipe = std::string;

std::vector<const ClientFileEntry*> select_recipe_files(const std::vector<ClientFileEntry>& entries);
ResourceRecipe compute_resource_recipe(const std::vector<ClientFileEntry>& entries);

bool recipe_file_matches(const fs::path& channel_folder, std::string_view recipe);
std::optional<std::string> read_recipe_line(const fs::path& channel_folder);
std::optional<ResourceRecipe> channel_recipe(const fs::path& channel_folder, bool uses_test_key);
bool recipe_is_current(const fs::path& channel_folder, bool not_public, std::string_view recipe);
// None on success, else the error text.
std::optional<std::string> write_recipe_file(const fs::path& channel_folder, std::string_view recipe);
Result<void> finish_prepared_recipe(const fs::path& channel_folder, std::string_view recipe);

// Dropping a guard that is not committed rolls the swap back: the half-built prepared folder goes and
// the previous one returns.
class PreparedSwapGuard {
 public:
  PreparedSwapGuard(PreparedSwapGuard&& other) noexcept;
  PreparedSwapGuard& operator=(PreparedSwapGuard&& other) noexcept;
  PreparedSwapGuard(const PreparedSwapGuard&) = delete;
  PreparedSwapGuard& operator=(const PreparedSwapGuard&) = delete;
  ~PreparedSwapGuard();

  const fs::path& channel_folder() const { return channel_folder_; }
  const fs::path& prepared() const { return prepared_; }
  const fs::path& previous() const { return previous_; }
  bool committed() const { return committed_; }

 private:
  friend Result<PreparedSwapGuard> begin_prepared_swap(const fs::path& channel_folder);
  friend Result<void> commit_prepared_swap(PreparedSwapGuard&& guard, std::string_view recipe);
  explicit PreparedSwapGuard(const fs::path& channel_folder);

  fs::path channel_folder_;
  fs::path prepared_;
  fs::path previous_;
  bool committed_ = false;
  bool active_ = true;  // false once moved from
};

Result<PreparedSwapGuard> begin_prepared_swap(const fs::path& channel_folder);
Result<void> commit_prepared_swap(PreparedSwapGuard&& guard, std::string_view recipe);
void rollback_prepared_swap(PreparedSwapGuard& guard);

// "Готово к запуску" or "При запуске подготовим файлы игры", for the saved channel of the data root.
std::string client_readiness_text();

}  // namespace qb::client_install
