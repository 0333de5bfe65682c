#include <filesystem>

#include <gtest/gtest.h>

#include "support/release_server.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

TEST(ReleaseTool, PrivateKeyIsOnlyEverReadableByItsOwner) {
  TempDir dir;
  // An older key file readable by everyone is replaced, not rewritten with its old permissions.
  write_text(dir / "keys/release.key", "old");
  fs::permissions(dir / "keys/release.key", fs::perms::all);
  const auto key = make_release_key(dir / "keys");
  const auto perms = fs::status(key.private_file).permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(read_text(key.private_file), "old");
  EXPECT_EQ(names_in(dir / "keys"), (std::vector<std::string>{"release.key", "release.pub"}));
}

}  // namespace
}  // namespace qb::test
