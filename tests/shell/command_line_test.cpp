// The roles chosen by the command line.
#include <gtest/gtest.h>

#include "shell/command_line.hpp"

namespace qb::shell {
namespace {

// No row here is an error: arguments that do not form a complete role fall back to the launcher.
// `after_update` is a flag on that role, not a role of its own, and `background` is set only
// together with a console that has its log path.
TEST(CommandLine, Roles) {
  struct Case {
    std::vector<std::string> args;
    Role role;
    bool background;
    bool after_update;
  } cases[] = {
      {{}, Role::Launcher, false, false},
      {{"--uninstall"}, Role::Uninstall, false, false},
      {{"--protect-account-key"}, Role::ProtectAccountKey, false, false},
      {{"--game-console", "/x/game-client.log"}, Role::GameConsole, false, false},
      {{"--game-console", "/x/game-client.log", "--background"}, Role::GameConsole, true, false},
      {{"--game-console"}, Role::Launcher, false, false},  // no log path: an ordinary start
      {{"--after-update"}, Role::Launcher, false, true},
      {{"--after-update", "--background"}, Role::Launcher, false, true},  // --background has no effect
      {{"--background"}, Role::Launcher, false, false},
      {{"--UNINSTALL"}, Role::Launcher, false, false},  // compared byte for byte
  };
  for (const auto& c : cases) {
    const auto line = parse_command_line(c.args);
    // Stops the test at a failed parse, since the lines below dereference the result.
    ASSERT_TRUE(line) << testing::PrintToString(c.args);
    EXPECT_EQ(line->role, c.role) << testing::PrintToString(c.args);
    EXPECT_EQ(line->background, c.background) << testing::PrintToString(c.args);
    EXPECT_EQ(line->after_update, c.after_update) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(parse_command_line(std::vector<std::string>{"--game-console", "/x/log"})->game_log, "/x/log");
}

// The process id has to fit 32 bits: 4294967295 is accepted and one more is refused. A leading
// plus is allowed, but a minus, a plus alone, an empty text or trailing letters are not. A missing
// id gives the same error as a bad one, while a missing folder has its own.
TEST(CommandLine, FinishUninstallArguments) {
  struct Case {
    std::vector<std::string> args;
    // Also selects the expected outcome: with a value the parse must succeed, and with nullopt it
    // must fail with `error`.
    std::optional<std::uint32_t> pid;
    std::string_view error;
  } cases[] = {
      {{"--finish-uninstall", "/opt/q", "+1234"}, 1234, ""},
      {{"--finish-uninstall", "/opt/q", "4294967295"}, 4294967295u, ""},
      {{"--finish-uninstall", "/opt/q", "4294967296"}, std::nullopt, kBadUninstallProcess},
      {{"--finish-uninstall", "/opt/q", "-5"}, std::nullopt, kBadUninstallProcess},
      {{"--finish-uninstall", "/opt/q", "+"}, std::nullopt, kBadUninstallProcess},
      {{"--finish-uninstall", "/opt/q", ""}, std::nullopt, kBadUninstallProcess},
      {{"--finish-uninstall", "/opt/q", "12a"}, std::nullopt, kBadUninstallProcess},
      {{"--finish-uninstall", "/opt/q"}, std::nullopt, kBadUninstallProcess},
      {{"--finish-uninstall"}, std::nullopt, kNoInstallFolder},
  };
  for (const auto& c : cases) {
    const auto line = parse_command_line(c.args);
    if (c.pid) {
      ASSERT_TRUE(line) << testing::PrintToString(c.args);
      EXPECT_EQ(line->role, Role::FinishUninstall);
      EXPECT_EQ(line->install_folder, "/opt/q");
      EXPECT_EQ(line->launcher_pid, *c.pid);
    } else {
      // error() may be read only from a failed result, so this has to stop the test first.
      ASSERT_FALSE(line) << testing::PrintToString(c.args);
      EXPECT_EQ(line.error(), c.error) << testing::PrintToString(c.args);
    }
  }
}

}  // namespace
}  // namespace qb::shell
