#pragma once
// The roles of the one executable, chosen by the first command-line argument.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "util/result.hpp"

namespace qb::shell {

enum class Role { Uninstall, FinishUninstall, ProtectAccountKey, GameConsole, Launcher };

struct CommandLine {
  Role role = Role::Launcher;
  std::filesystem::path install_folder;  // FinishUninstall
  std::uint32_t launcher_pid = 0;        // FinishUninstall
  std::filesystem::path game_log;        // GameConsole
  bool background = false;               // GameConsole only
  bool after_update = false;             // Launcher
};

inline constexpr std::string_view kNoInstallFolder = "Не указан каталог установки";
inline constexpr std::string_view kBadUninstallProcess = "Некорректный процесс деинсталляции";

// The arguments without the program name. Only --finish-uninstall can be malformed.
Result<CommandLine> parse_command_line(std::span<const std::string> args);

}  // namespace qb::shell
