#include "client_install/offline_skin.hpp"

namespace qb::client_install {

void set_offline_appearance_env(const ClientAppearance& appearance, platform::ProcessSpec& command,
                                const std::filesystem::path& resources_folder) {
  auto& env = command.environment;
  if (appearance.custom_skin) {
    env.set("TESSARK_OFFLINE_SKIN", appearance.custom_skin->native());
    env.set("TESSARK_OFFLINE_SKIN_MODEL", appearance.slim ? "slim" : "classic");
  } else {
    env.set("TESSARK_OFFLINE_SKIN", (resources_folder / kDefaultSkinRelativePath).native());
    env.set("TESSARK_OFFLINE_SKIN_MODEL", "classic");
  }
  if (appearance.cape) {
    env.set("TESSARK_OFFLINE_CAPE", appearance.cape->native());
  } else {
    env.remove("TESSARK_OFFLINE_CAPE");
  }
}

}  // namespace qb::client_install
