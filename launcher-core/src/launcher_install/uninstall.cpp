/*
 * Removes an installation in two steps run by two processes: start_uninstall works from the
 * install folder, and finish_uninstall works in the copy that the first step starts. The folder
 * and process id travel between them as command-line text, which run_finish_uninstall_arguments
 * turns back into values. Both steps resolve the folder through check_install_marker and look for
 * foreign programs, so the second repeats these checks instead of relying on the first. A refusal
 * in either step returns before the folder is deleted.
 */
#include "launcher_install/uninstall.hpp"

#include <fmt/format.h>

#include "launcher_install/install_folder_files.hpp"
#include "launcher_install/launcher_manifest.hpp"
#include "launcher_install/registration.hpp"
#include "platform/file_io.hpp"
#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "platform/uninstall_process.hpp"
#include "storage/link_refusal.hpp"
#include "storage/player_data.hpp"
#include "util/decimal.hpp"

namespace qb::launcher_install {

namespace {

// The folder holds this very launcher: its launcher or uninstaller file has the bytes of the running
// executable. A marked folder without it (a general folder someone marked) is never erased whole.
bool holds_own_executable(const fs::path& folder) {
  const auto own = platform::executable_path();
  if (!own) return false;
  const auto own_digest = sha256_file_hex(*own);
  // Without a digest of its own there is nothing to compare: two failed reads must not count as
  // equal files.
  if (!own_digest) return false;
  for (const std::string_view name : {kLauncherExeName, kUninstallerName}) {
    const fs::path candidate = folder / name;
    if (storage::is_plain_file(candidate) && sha256_file_hex(candidate) == own_digest) return true;
  }
  return false;
}

}  // namespace

Result<fs::path> check_install_marker(const fs::path& folder) {
  auto canonical = platform::canonical_path(folder);
  if (!canonical) return fail(std::move(canonical.error()));
  // The marker is looked up under the resolved path, and that same path is returned, so callers
  // act on the folder that was checked.
  if (platform::is_absolute_path(*canonical) &&
      storage::is_plain_file(*canonical / "runtime/client" / storage::kPlayerDataMarkerName)) {
    return std::move(*canonical);
  }
  return fail(std::string(kNoInstallMarkerText));
}

Result<void> start_uninstall(Prompt& prompt, const RemoveLauncherData& remove_launcher_data) {
  // A No here is a success with nothing done; a No to the next question only keeps the account
  // data, and the removal goes on.
  if (!prompt.ask_yes_no(kUninstallTitle, kConfirmUninstallText)) return {};
  const bool remove_account_data = prompt.ask_yes_no(kUninstallTitle, kRemoveAccountDataText);
  const auto own = platform::executable_path();
  if (!own) return fail("Не найден путь к запущенному лаунчеру.");
  const fs::path folder = own->parent_path();
  // A bare file name has an empty parent, and a root is its own parent; neither names an install
  // folder.
  if (folder.empty() || folder == *own) return fail("Не найден каталог установки");
  auto marked = check_install_marker(folder);
  if (!marked) return fail(std::move(marked.error()));
  // What the installation refused stops the deletion too: a program that appeared there since.
  if (auto clean = refuse_foreign_programs(*marked); !clean) return fail(std::move(clean.error()));
  // The id serves twice: 4120 gives the file name Quillbrook-uninstall-4120.exe and the last
  // argument "4120", the process the copy waits for.
  const std::uint32_t pid = platform::process_id();
  auto copy = platform::copy_running_executable(fmt::format("Quillbrook-uninstall-{}.exe", pid));
  if (!copy) return fail(fmt::format("Не удалось запустить удаление: {}", copy.error()));
  remove_launcher_data(folder, remove_account_data);
  if (auto started = platform::start_detached_watching_this_process(
          *copy, {"--finish-uninstall", folder.string(), std::to_string(pid)});
      !started) {
    std::error_code ec;
    fs::remove(*copy, ec);
    return fail(fmt::format("Не удалось завершить удаление: {}", started.error()));
  }
  return {};
}

Result<void> finish_uninstall(const fs::path& folder, std::uint32_t process_id) {
  auto canonical = check_install_marker(folder);
  if (!canonical) return fail(std::move(canonical.error()));
  // In the second process the running executable is the copy, so its bytes match the launcher file
  // it was made from.
  if (!storage::has_player_data_marker(*canonical / "runtime/client") || !holds_own_executable(*canonical)) {
    return fail(std::string(kNoInstallMarkerText));
  }
  if (!platform::wait_for_starting_process(process_id)) return fail("Не удалось дождаться закрытия лаунчера.");
  // Looked at again just before the folder goes, as it is now.
  if (auto clean = refuse_foreign_programs(*canonical); !clean) return fail(std::move(clean.error()));
  if (auto removed = platform::remove_tree_no_follow(*canonical); !removed) {
    return fail(fmt::format("Не удалось удалить каталог установки: {}", removed.error()));
  }
  // Reached only once the folder is gone; a failed removal returns earlier and leaves this copy on
  // disk.
  platform::remove_own_executable();
  return {};
}

Result<void> run_finish_uninstall_arguments(const char* folder, const char* process_id) {
  if (folder == nullptr) return fail("Не указан каталог установки");
  if (process_id == nullptr) return fail("Некорректный процесс деинсталляции");
  // 4294967295 is the largest 32-bit value, the bound that lets the cast below keep the number
  // unchanged.
  const auto pid = parse_decimal_digits(process_id, 4294967295ULL);
  if (!pid) return fail("Некорректный процесс деинсталляции");
  return finish_uninstall(platform::path_from_utf8(folder), static_cast<std::uint32_t>(*pid));
}

}  // namespace qb::launcher_install
