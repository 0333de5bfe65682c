// The offline skin variables on the game's command.
#include <gtest/gtest.h>

#include "client_install/offline_skin.hpp"
#include "support/temp_dir.hpp"

namespace qb::client_install {
namespace {

TEST(OfflineSkinTest, VariablesOnTheCommandOnly) {
  // Puts a cape variable into this process's own environment, so each row also shows what becomes
  // of a value the launcher itself inherited.
  test::EnvGuard inherited("TESSARK_OFFLINE_CAPE", "/launcher/own/cape.png");
  const std::filesystem::path resources = "/data/prepared/26.3";
  struct Case {
    ClientAppearance appearance;
    std::string skin;
    std::string model;
    std::optional<std::string> cape;
  };
  const std::string steve = "/data/prepared/26.3/assets/minecraft/textures/entity/player/wide/steve.png";
  // The flag picks the slim model only together with a skin path: row one sets it without a skin
  // and still gets the wide Steve texture and "classic".
  const Case cases[] = {
      {{std::nullopt, true, std::nullopt}, steve, "classic", std::nullopt},
      {{std::nullopt, false, std::nullopt}, steve, "classic", std::nullopt},
      {{"/skins/me.png", false, std::nullopt}, "/skins/me.png", "classic", std::nullopt},
      {{"/skins/me.png", true, "/capes/c.png"}, "/skins/me.png", "slim", "/capes/c.png"},
  };
  for (const auto& c : cases) {
    platform::ProcessSpec command;
    // A fresh command already carries the inherited cape, so the rows without a cape pass only if
    // the call removes it.
    ASSERT_TRUE(command.environment.contains("TESSARK_OFFLINE_CAPE"));
    set_offline_appearance_env(c.appearance, command, resources);
    EXPECT_EQ(command.environment.get("TESSARK_OFFLINE_SKIN"), c.skin);
    EXPECT_EQ(command.environment.get("TESSARK_OFFLINE_SKIN_MODEL"), c.model);
    EXPECT_EQ(command.environment.get("TESSARK_OFFLINE_CAPE"), c.cape);
  }
  // The launcher's own environment must stay as it was, as only the command may change.
  EXPECT_STREQ(std::getenv("TESSARK_OFFLINE_CAPE"), "/launcher/own/cape.png");
  EXPECT_EQ(std::getenv("TESSARK_OFFLINE_SKIN"), nullptr);
}

}  // namespace
}  // namespace qb::client_install
