/*
 * Registers an installed launcher for the current user and creates its shortcuts. Registration
 * copies the launcher as the uninstaller, writes the uninstall entry and then the programs
 * shortcut. Each step starts only after the one before it succeeded, so the entry is not written
 * for an uninstaller that could not be put in place. The desktop shortcut is independent of that
 * sequence and can also point at the running executable.
 */
#include "launcher_install/registration.hpp"

#include <fmt/format.h>

#include "launcher_install/launcher_manifest.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "storage/data_root.hpp"
#include "storage/link_refusal.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"

namespace qb::launcher_install {

namespace {

// The copy goes to a fresh name and then replaces the uninstaller, so a link placed at the
// uninstaller's name is replaced, never written through.
Result<void> install_uninstaller(const fs::path& launcher, const fs::path& uninstaller) {
  const fs::path temp = unique_temp_path(uninstaller);
  std::error_code ec;
  // With copy_options::none an existing file at the temporary name is an error and is not
  // overwritten.
  fs::copy_file(launcher, temp, fs::copy_options::none, ec);
  if (ec) {
    // The text is taken before the cleanup because remove overwrites ec.
    const std::string text = io_error_text(ec);
    fs::remove(temp, ec);
    return fail(text);
  }
  // The mode is set while the copy still has its temporary name, so the uninstaller's name never
  // shows a copy that its owner cannot start.
  if (auto executable = platform::make_owner_executable(temp); !executable) {
    fs::remove(temp, ec);
    return executable;
  }
  if (auto renamed = rename_replacing(temp, uninstaller); !renamed) {
    fs::remove(temp, ec);
    return renamed;
  }
  return {};
}

}  // namespace

WindowsRegistration windows_registration_values(const fs::path& folder) {
  // The quotes keep a path with spaces in one piece: D:\My Games gives "D:\My
  // Games\Uninstall-Quillbrook.exe" --uninstall.
  const std::string uninstall = fmt::format("\"{}\" --uninstall", platform::path_display(folder / kUninstallerName));
  return {
      {"DisplayName", "Quillbrook Launcher"},
      {"DisplayVersion", "0.1.0"},
      {"Publisher", "Quillbrook"},
      {"InstallLocation", platform::path_display(folder)},
      {"DisplayIcon", platform::path_display(folder / kLauncherExeName)},
      {"UninstallString", uninstall},
      {"QuietUninstallString", uninstall},
  };
}

Result<void> register_in_windows(const fs::path& folder) {
  return register_in_windows(folder, [](platform::UninstallEntry& entry, std::string_view name, std::string_view text) {
    return entry.set_string(name, text);
  });
}

Result<void> register_in_windows(const fs::path& folder, const RegistrationValueWriter& write_value) {
  const fs::path launcher = folder / kLauncherExeName;
  const fs::path uninstaller = folder / kUninstallerName;
  if (!storage::is_plain_file(launcher)) return fail("Файл лаунчера не найден в выбранной папке.");
  if (auto copied = install_uninstaller(launcher, uninstaller); !copied) {
    return fail(fmt::format("Не удалось установить деинсталлятор: {}", copied.error()));
  }
  {
    // The inner scope destroys the entry object before the shortcut is written.
    auto entry = platform::UninstallEntry::open();
    if (!entry) return fail(std::move(entry.error()));
    for (const auto& [name, text] : windows_registration_values(folder)) {
      // Values written before a failing one stay: if the third fails, DisplayName and
      // DisplayVersion have already been set.
      if (auto written = write_value(*entry, name, text); !written) return written;
    }
  }
  auto link = platform::shortcut_path(platform::ShortcutPlace::Programs);
  if (!link) return fail(std::move(link.error()));
  return platform::write_shortcut(*link, {launcher, folder, uninstaller});
}

Result<void> create_desktop_shortcut(const fs::path& folder, std::optional<fs::path> running_executable) {
  fs::path target = folder / kLauncherExeName;
  if (!storage::is_plain_file(target)) {
    // A path given by the caller wins; the process is asked for its own only when there is none.
    if (!running_executable) running_executable = platform::executable_path();
    if (!running_executable) return fail("Не найден путь к запущенному лаунчеру.");
    target = std::move(*running_executable);
  }
  // This second test matters for the fallback path, which has not been checked yet.
  if (!storage::is_plain_file(target)) return fail("Файл лаунчера не найден.");
  auto link = platform::shortcut_path(platform::ShortcutPlace::Desktop);
  if (!link) return fail(std::move(link.error()));
  // The third member, which names the uninstaller in the programs shortcut, stays empty here.
  if (auto written = platform::write_shortcut(*link, {target, folder, {}}); !written) {
    return fail(fmt::format("Не удалось создать ярлык на рабочем столе: {}", written.error()));
  }
  return {};
}

Result<void> create_desktop_shortcut_task() {
  if (storage::is_preview_install()) return fail("Для тестовой версии используется отдельный ярлык Quillbrook Dev.");
  return create_desktop_shortcut(storage::resolve_data_root());
}

void remove_windows_registration() { platform::remove_registration(); }

}  // namespace qb::launcher_install
