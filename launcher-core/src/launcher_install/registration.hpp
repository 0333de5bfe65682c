#pragma once
// An installed launcher registers itself for the current user: an uninstaller copy beside the launcher,
// the uninstall entry with its seven values, and the programs-menu shortcut; on request also a desktop
// shortcut. The uninstallation removes all of it again.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop_registration.hpp"
#include "util/result.hpp"

namespace qb::launcher_install {

namespace fs = std::filesystem;

inline constexpr std::string_view kUninstallerName = "Uninstall-Quillbrook.exe";

// The uninstall entry's values in the order they are written: DisplayName, DisplayVersion, Publisher,
// InstallLocation, DisplayIcon, UninstallString, QuietUninstallString.
using WindowsRegistration = std::vector<std::pair<std::string, std::string>>;
WindowsRegistration windows_registration_values(const fs::path& folder);

// Writes one value of the open entry; the seam lets a test make one value fail.
using RegistrationValueWriter =
    std::function<Result<void>(platform::UninstallEntry& entry, std::string_view name, std::string_view text)>;

// The uninstaller copy, the entry's values (the first failing one ends the run) and the programs
// shortcut. Texts: "Файл лаунчера не найден в выбранной папке.", "Не удалось установить деинсталлятор:
// {e}", the entry's own texts, the shortcut's system texts.
Result<void> register_in_windows(const fs::path& folder);
Result<void> register_in_windows(const fs::path& folder, const RegistrationValueWriter& write_value);

// The desktop shortcut to the folder's launcher, else to the running executable, with the folder as its
// working folder. Texts: "Файл лаунчера не найден.", "Не удалось создать ярлык на рабочем столе: {e}".
Result<void> create_desktop_shortcut(const fs::path& folder, std::optional<fs::path> running_executable = std::nullopt);

// The body of the core's MakeDesktopShortcut task: refused in a preview install, else the desktop
// shortcut for the data root.
Result<void> create_desktop_shortcut_task();

// Removes the entry and the shortcuts; never fails.
void remove_windows_registration();

}  // namespace qb::launcher_install
