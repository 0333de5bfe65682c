#pragma once
// The launcher removes its installation in two processes, because a running executable cannot delete
// its own folder. The first (`--uninstall`) asks the player, checks that its folder is an installation,
// removes the launcher's local data and registration, and starts a copy of itself from outside the
// folder with `--finish-uninstall`; the copy waits until the first has ended, then deletes the folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qb::launcher_install {

namespace fs = std::filesystem;

inline constexpr std::string_view kUninstallTitle = "Quillbrook Launcher";
inline constexpr std::string_view kConfirmUninstallText =
    "Удалить Quillbrook Launcher и все игровые файлы из выбранной папки?\n\n"
    "Сохранения и настройки в папке установки тоже будут удалены.";
inline constexpr std::string_view kRemoveAccountDataText =
    "Удалить также локальную учётную запись лаунчера и загруженную Java?\n\n"
    "«Нет» сохранит их для будущей установки.";
inline constexpr std::string_view kNoInstallMarkerText =
    "Папка не содержит маркер установленного Quillbrook; удаление отменено.";

// A Yes/No question with the question icon and no owner window. The program shows a message box; tests
// answer from a script.
class Prompt {
 public:
  virtual ~Prompt() = default;
  // True for Yes.
  virtual bool ask_yes_no(std::string_view title, std::string_view text) = 0;
};

// The core service's clean-up of the launcher's local data for an install folder; the flag asks to
// remove the local account data and the downloaded Java too.
using RemoveLauncherData = std::function<void(const fs::path& install_folder, bool remove_account_data)>;

// The folder's canonical path when runtime/client/.quillbrook-player-data in it is a regular file; else
// the refusal text.
Result<fs::path> check_install_marker(const fs::path& folder);

// The `--uninstall` step of the running executable's folder.
Result<void> start_uninstall(Prompt& prompt, const RemoveLauncherData& remove_launcher_data);

// The `--finish-uninstall` step: waits for the process that started this copy, then deletes the folder
// (never through a link) when it is still a marked installation holding this launcher's executable,
// then this copy.
Result<void> finish_uninstall(const fs::path& folder, std::uint32_t process_id);

// The two arguments of `--finish-uninstall` as the program entry reads them: the folder, then the
// process id in decimal. Texts: "Не указан каталог установки", "Некорректный процесс деинсталляции".
Result<void> run_finish_uninstall_arguments(const char* folder, const char* process_id);

}  // namespace qb::launcher_install
