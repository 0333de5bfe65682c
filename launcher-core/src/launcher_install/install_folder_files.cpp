#include "launcher_install/install_folder_files.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "client_install/download_temp_names.hpp"
#include "client_install/manifest.hpp"
#include "client_install/scan.hpp"
#include "launcher_install/launcher_manifest.hpp"
#include "launcher_install/registration.hpp"
#include "launcher_install/self_update.hpp"
#include "platform/file_tree.hpp"
#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/folder_change.hpp"
#include "storage/link_refusal.hpp"
#include "storage/player_data.hpp"
#include "storage/stale_temporaries.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "util/utf8.hpp"

namespace qb::launcher_install {

namespace {

using client_install::is_download_temp_suffix;
using client_install::parse_download_temp_name;

// Names the launcher itself puts at the top of an install folder, each of which may hold the launcher's
// program on Linux: the launcher and its uninstaller copy, the self-update's staging, backup and version
// files, its part file, the uninstaller's temporary copy, the version files and the install-mode marker.
bool is_launchers_own_name(std::string_view name) {
  static constexpr std::string_view kOwn[] = {".launcher-release", ".launcher-release-test", ".launcher-release-dev",
                                              ".quillbrook-launcher-install-mode"};
  if (is_launcher_exe_name(name) || is_uninstaller_exe_name(name) || classify_launcher_temp_file(name)) return true;
  if (client_install::is_part_file_name(name)) return true;
  static const std::string kUninstallerTemporary = fmt::format(".{}.", kUninstallerName);
  if (storage::temporary_writer(name, {kUninstallerTemporary, true})) return true;
  return std::ranges::find(kOwn, name) != std::end(kOwn);
}

bool is_retry_class(platform::RenameFault fault) {
  return fault == platform::RenameFault::PermissionDenied || fault == platform::RenameFault::WouldBlock;
}

// One attempt of the replacement.
platform::RenameError replace_once(const fs::path& staging, const fs::path& target, std::string_view tag,
                                   const platform::ReplacementFileOps& ops, bool& done) {
  done = false;
  auto first = ops.rename_replacing(staging, target);
  if (first) {
    done = true;
    return {};
  }
  if (!ops.exists_as_file(target)) return std::move(first.error());
  const fs::path backup = launcher_backup_path(target, tag);
  if (auto aside = ops.rename_replacing(target, backup); !aside) {
    return {aside.error().fault,
            fmt::format("Не удалось сохранить прежний EXE ({}); замена: {}", aside.error().text, first.error().text)};
  }
  auto second = ops.rename_replacing(staging, target);
  if (second) {
    (void)ops.remove_file(backup);  // a running executable's image may refuse; the next clean-up takes it
    done = true;
    return {};
  }
  if (auto restore = ops.rename_replacing(backup, target); !restore) return std::move(restore.error());
  return std::move(second.error());
}

}  // namespace

Result<void> prepare_install_folder(const fs::path& folder) {
  if (!platform::is_absolute_path(folder)) return fail("Выберите абсолютный путь к папке.");
  if (auto checked = storage::refuse_links_on_the_way(folder); !checked) {
    return fail(error_with_context("Папка установки", checked.error()));
  }
  if (auto created = create_folder_all(folder); !created) {
    return fail(fmt::format("Не удалось создать папку: {}", created.error()));
  }
  for (const fs::path& below : {folder / "runtime", folder / "runtime/client"}) {
    if (auto checked = storage::ensure_not_link(below); !checked) {
      return fail(error_with_context("Папка игры", checked.error()));
    }
  }
  return {};
}

Result<void> refuse_foreign_programs(const fs::path& folder) {
  const auto refused = [] { return fail(std::string(kForeignProgramsText)); };
  auto canonical = platform::canonical_path(folder);
  if (!canonical) return fail(std::move(canonical.error()));
  // The home folder, or one above it, holds the player's own files and programs everywhere below.
  if (const auto home = platform::environment_folder("USERPROFILE")) {
    if (const auto home_canon = platform::canonical_path(*home); home_canon && storage::lies_inside(*home_canon, *canonical)) {
      return refused();
    }
  }
  // A folder inside the game data (the profile, the prepared resources) would be deleted with it.
  if (const auto game_data = storage::canonical_game_data(storage::resolve_data_root());
      game_data && storage::lies_inside(*canonical, *game_data)) {
    return refused();
  }
  auto entries = platform::list_folder_no_follow(folder);
  if (!entries) return fail(std::move(entries.error()));
  for (const auto& entry : *entries) {
    const auto kind = entry.attributes.kind;
    if (kind == platform::EntryKind::Folder || kind == platform::EntryKind::Link) continue;
    if (is_launcher_exe_name(entry.name) || is_uninstaller_exe_name(entry.name)) continue;
    if (client_install::has_program_extension(entry.name)) return refused();
    if (kind != platform::EntryKind::File || is_launchers_own_name(entry.name)) continue;
    auto program = platform::is_native_program_file(folder / entry.name);
    if (!program) return fail(std::move(program.error()));
    if (*program) return refused();
  }
  return {};
}

fs::path launcher_backup_path(const fs::path& target, std::string_view tag) {
  fs::path backup = target;
  backup.replace_extension(fmt::format("{}.old", tag));
  return backup;
}

Result<void> replace_launcher_exe(const fs::path& staging, const fs::path& target, std::string_view tag,
                                  const platform::ReplacementFileOps& ops, ReplacementTiming timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  for (;;) {
    bool done = false;
    platform::RenameError error = replace_once(staging, target, tag, ops, done);
    if (done) return {};
    const bool again = is_retry_class(error.fault) && ops.exists_as_file(staging) && ops.exists_as_file(target) &&
                       std::chrono::steady_clock::now() < deadline;
    if (!again) return fail(std::move(error.text));
    std::this_thread::sleep_for(timing.retry_wait);
  }
}

bool classify_launcher_temp_file(std::string_view name) {
  constexpr std::string_view kStage = ".quillbrook-stage-";
  constexpr std::string_view kVersion = ".quillbrook-version-";
  constexpr std::string_view kBackup = "QuillbrookLauncher.";
  constexpr std::string_view kDownload = ".quillbrook-download-";
  if (name.size() <= 17) return false;
  if (name.starts_with(kStage)) {
    const std::string_view rest = name.substr(kStage.size());
    if (rest.size() > 3 && rest.ends_with(".bin") && is_download_temp_suffix(rest.substr(0, rest.size() - 4))) {
      return true;
    }
    const auto marker = rest.rfind(".download-");
    if (marker == std::string_view::npos) return false;
    const std::string_view tag = rest.substr(0, marker);
    return is_download_temp_suffix(tag) && parse_download_temp_name(tag, rest);
  }
  if (name.size() > 19 && name.starts_with(kVersion)) return is_download_temp_suffix(name.substr(kVersion.size()));
  if (name.starts_with(kBackup)) {
    const std::string_view rest = name.substr(kBackup.size());
    if (rest.size() > 3 && rest.ends_with(".old") && is_download_temp_suffix(rest.substr(0, rest.size() - 4))) {
      return true;
    }
  }
  if (name.size() >= 21 && name.starts_with(kDownload)) return is_download_temp_suffix(name.substr(kDownload.size()));
  return false;
}

void scan_launcher_leftovers(const fs::path& folder) {
  if (!storage::no_link_on_the_way(folder)) return;
  auto entries = platform::list_folder_no_follow(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!is_valid_utf8(entry.name) || !classify_launcher_temp_file(entry.name)) continue;
    if (entry.attributes.kind == platform::EntryKind::Folder || entry.attributes.kind == platform::EntryKind::Link) {
      continue;
    }
    const fs::path path = folder / platform::path_from_utf8(entry.name);
    const auto checked = storage::ensure_not_link(path);
    if (!checked || !*checked) continue;
    std::error_code ec;
    fs::remove(path, ec);
  }
}

void clean_launcher_leftovers(const fs::path& folder, const fs::path& running_executable) {
  if (!storage::has_player_data_marker(folder / "runtime/client")) return;
  const fs::path installed = folder / kLauncherExeName;
  const auto checked = storage::ensure_not_link(installed);
  if (!checked || !*checked) return;
  fs::path running = running_executable;
  if (running.empty()) {
    auto own = platform::executable_path();
    if (!own) return;
    running = std::move(*own);
  }
  const auto a = platform::canonical_path(installed);
  const auto b = platform::canonical_path(running);
  if (!a || !b) return;
  if (*a == *b || platform::same_path(*a, *b)) scan_launcher_leftovers(folder);
}

}  // namespace qb::launcher_install
