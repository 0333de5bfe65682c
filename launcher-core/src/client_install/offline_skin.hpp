#pragma once
// The player's offline skin, skin model and cape, given to the game through its environment.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/process.hpp"

namespace qb::client_install {

struct ClientAppearance {
  std::optional<std::filesystem::path> custom_skin;
  bool slim = false;
  std::optional<std::filesystem::path> cape;
};

inline constexpr std::string_view kDefaultSkinRelativePath = "assets/minecraft/textures/entity/player/wide/steve.png";

// Sets TESSARK_OFFLINE_SKIN, TESSARK_OFFLINE_SKIN_MODEL and TESSARK_OFFLINE_CAPE on the game's command
// (the cape variable is removed when there is no cape); the launcher's own environment is untouched.
void set_offline_appearance_env(const ClientAppearance& appearance, platform::ProcessSpec& command,
                                const std::filesystem::path& resources_folder);

}  // namespace qb::client_install
