#pragma once
// How an installed launcher makes itself known to the desktop for the current user: the uninstall
// entry with its values, the programs-menu shortcut and the desktop shortcut.
//
// Windows: the key Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillbrook under
// HKEY_CURRENT_USER (REG_SZ values), Quillbrook\Quillbrook.lnk in the Programs known folder and
// Quillbrook.lnk in the Desktop known folder, shell links written through COM.
// Linux: the entry is an owner-only record $XDG_DATA_HOME/quillbrook/registration.json that holds
// exactly the values set since the entry was opened, in the order they were set (an older record is
// replaced, never merged); the programs shortcut is
// $XDG_DATA_HOME/applications/quillbrook.desktop with an "Uninstall" action that starts the uninstaller
// copy, the desktop shortcut quillbrook.desktop in the XDG desktop folder (`xdg-user-dir DESKTOP`, else
// ~/Desktop), executable so that file managers that ask for it trust it.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace qb::platform {

namespace fs = std::filesystem;

// The open uninstall entry. Each value is stored as it is set, so a failure in the middle leaves the
// values before it written.
class UninstallEntry {
 public:
  // Creates or opens the entry. Failure: "Не удалось зарегистрировать приложение в Windows: {e}".
  static Result<UninstallEntry> open();
  // Writes one text value, replacing it. Failure: "Не удалось записать сведения установки в Windows: {e}".
  Result<void> set_string(std::string_view name, std::string_view text);

  const fs::path& location() const { return location_; }

 private:
  explicit UninstallEntry(fs::path location) : location_(std::move(location)) {}
  fs::path location_;
  std::vector<std::pair<std::string, std::string>> values_;  // Linux: what the record holds, in order
};

// Where the uninstall entry is kept (Linux: the record's path); none when the user's folders are unknown.
Result<fs::path> uninstall_entry_location();

enum class ShortcutPlace { Programs, Desktop };

// The shortcut's own path in its place (creates nothing). Failure: "Не удалось найти системную папку:
// {e}", "Некорректный системный путь: {e}".
Result<fs::path> shortcut_path(ShortcutPlace place);

// What a shortcut starts. Every shortcut has the description "Запуск Quillbrook Launcher" and no
// arguments; the programs shortcut also offers the uninstallation through `uninstaller`.
struct ShortcutSpec {
  fs::path target;
  fs::path working_folder;
  fs::path uninstaller;  // empty: no uninstall action
};

// Writes the shortcut at `link`, creating its folder; a failure is the system's text, no prefix.
Result<void> write_shortcut(const fs::path& link, const ShortcutSpec& spec);

// Deletes the entry and both shortcuts (Windows: also the programs subfolder when empty); every failure
// is ignored.
void remove_registration();

}  // namespace qb::platform
