/*
 * Passes the player's appearance to the game by writing skin, model and cape variables into the
 * environment of its command.
 */
#include "client_install/offline_skin.hpp"

#include "platform/platform.hpp"

namespace qb::client_install {

void set_offline_appearance_env(const ClientAppearance& appearance, platform::ProcessSpec& command,
                                const std::filesystem::path& resources_folder) {
  auto& env = command.environment;
  if (appearance.custom_skin) {
    env.set("TESSARK_OFFLINE_SKIN", platform::path_argument(*appearance.custom_skin));
    env.set("TESSARK_OFFLINE_SKIN_MODEL", appearance.slim ? "slim" : "classic");
  } else {
    // The fallback picture lies in the "wide" folder, so the model is classic here even when slim
    // is set.
    env.set("TESSARK_OFFLINE_SKIN", platform::path_argument(resources_folder / kDefaultSkinRelativePath));
    env.set("TESSARK_OFFLINE_SKIN_MODEL", "classic");
  }
  if (appearance.cape) {
    env.set("TESSARK_OFFLINE_CAPE", platform::path_argument(*appearance.cape));
  } else {
    // Keeps a cape value already in the command's environment from reaching the game.
    env.remove("TESSARK_OFFLINE_CAPE");
  }
}

}  // namespace qb::client_install
