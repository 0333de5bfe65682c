/*
 * Turns the process arguments into a CommandLine. The first argument selects the role, and an
 * unrecognised one leaves the default role rather than failing. Only the finishing step of an
 * uninstall can return an error, because it needs both a folder and a process number.
 */
#include "shell/command_line.hpp"

#include <limits>

#include "platform/platform.hpp"
#include "storage/settings.hpp"

namespace qb::shell {

Result<CommandLine> parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (first == "--uninstall") {
    line.role = Role::Uninstall;
    return line;
  }
  if (first == "--protect-account-key") {
    line.role = Role::ProtectAccountKey;
    return line;
  }
  if (first == "--finish-uninstall") {
    line.role = Role::FinishUninstall;
    if (args.size() < 2) return fail(std::string(kNoInstallFolder));
    line.install_folder = platform::path_from_utf8(args[1]);
    if (args.size() < 3) return fail(std::string(kBadUninstallProcess));
    // The upper bound is the largest 32-bit value, so the cast below cannot cut the number short.
    const auto pid = storage::parse_unsigned_decimal(args[2], std::numeric_limits<std::uint32_t>::max());
    if (!pid) return fail(std::string(kBadUninstallProcess));
    line.launcher_pid = std::uint32_t(*pid);
    return line;
  }
  // Index of the next unread argument: 1 after a single flag, 2 once --game-console has also taken
  // its log path.
  std::size_t consumed = 1;
  if (first == "--game-console" && args.size() >= 2) {
    line.role = Role::GameConsole;
    line.game_log = platform::path_from_utf8(args[1]);
    consumed = 2;
  }
  const bool background_flag = args.size() > consumed && args[consumed] == "--background";
  line.background = line.role == Role::GameConsole && background_flag;
  line.after_update = line.role == Role::Launcher && first == "--after-update";
  return line;
}

}  // namespace qb::shell
