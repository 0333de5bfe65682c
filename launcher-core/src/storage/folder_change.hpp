#pragma once
// Copying, adopting and removing a whole data folder: the player's move of the game folder, the
// migration of the old one-folder layout and the clean-up after a migration (the adoption of an install
// folder as the data root and the clean-up on uninstall, which also need the launcher's registration,
// are core/install_folder_data.hpp). The player-data marker decides whether an old copy may
// be copied whole and removed; every path copied from, into or deleted passes the link refusal first,
// and every delete goes through the recursive removal that never follows a link.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qb::storage {

namespace fs = std::filesystem;

// The result of a data-folder change: the success text, or the failure text; both are shown.
using FolderChangeOutcome = Result<std::string>;

inline constexpr std::string_view kFolderAlreadyUsedText = "Эта папка уже используется.";
inline constexpr std::string_view kFolderAdoptedText = "Подключена существующая папка игры.";
inline constexpr std::string_view kFolderUpdatedText = "Папка игры обновлена.";
inline constexpr std::string_view kFolderMovedKeptText = "Игра перенесена. Исходная папка проекта сохранена.";
inline constexpr std::string_view kFolderOldCopyLeftText =
    "Новая папка подключена. Часть старой копии ещё осталась на прежнем диске.";
inline constexpr std::string_view kRootFromEnvironmentText = "Папка задана параметром QUILLBROOK_ROOT.";
inline constexpr std::string_view kNoWindowsProfileText = "Недоступен профиль Windows.";
inline constexpr std::string_view kFolderChangeLabel = "Перенос папки";
inline constexpr std::string_view kChooseFolderText = "выберите папку";
inline constexpr std::string_view kChooseOutsideGameDataText = "выберите папку вне игровых данных";
inline constexpr std::string_view kChosenHoldsGameDataText = "в выбранной папке уже есть игровые данные";
inline constexpr std::string_view kFileVanishedText = "файл исчез во время копирования";
inline constexpr std::string_view kUnsupportedFileTypeText = "неподдерживаемый тип файла";
inline constexpr std::string_view kCopiedSizeChangedText = "размер скопированного файла изменился";
inline constexpr std::string_view kUnfinishedMigrationText = "Найдена незавершённая миграция старой папки Quillbrook.";
// The adoption's own text, without a full stop.
inline constexpr std::string_view kAdoptNoWindowsProfileText = "Недоступен профиль Windows";

// Folders below a data root.
inline constexpr std::string_view kLegacyFolder = "runtime/tessark-test";
inline constexpr std::string_view kPreviousRuntimeFolder = "runtime/.quillbrook-previous";
// Written before the migration copies anything and removed once it is complete, so that a migration
// that stopped part-way is recognised and finished by the next run.
inline constexpr std::string_view kMigrationPendingFile = "runtime/.quillbrook-migrating";
inline constexpr std::string_view kStagingPrefix = ".quillbrook-copy-";
// Beside data-location.json while a data-folder change runs: which change, into which folder, under
// which staging name and folder identity, so that the next start finishes or undoes what a kill left.
inline constexpr std::string_view kMoveRecordName = "data-move.json";
// A file of a resumed copy while it is written; it takes its own name once complete.
inline constexpr std::string_view kPartFileSuffix = ".quillbrook-part";

// The copy of one file: the count of bytes copied. Tests put a fault in through it.
using FileCopier = std::function<Result<std::uint64_t>(const fs::path& from, const fs::path& to)>;

struct TreeCopyOptions {
  FileCopier copy_file;         // empty: the system's file copy with attributes
  bool keep_existing = false;   // a destination file that exists already is left as it is, and a file
                                // copied is written under a part name first
};

// Copies a file or a whole folder, refusing links at every level, and checking that every file copied
// kept the size it had when it was looked at. The first failure ends the copy; what was copied stays.
Result<void> copy_tree_checked(const fs::path& source, const fs::path& destination,
                               const TreeCopyOptions& options = {});

// True when `path` is `folder` or lies below it, compared component by component as paths.
bool lies_inside(const fs::path& path, const fs::path& folder);

// The canonical game data of a data root: its runtime folder, or the whole root when it has none; none
// when the root itself can't be resolved.
std::optional<fs::path> canonical_game_data(const fs::path& root);

// The player's move of the game data from the current root to the chosen (absolute) folder.
FolderChangeOutcome change_data_root(const fs::path& current, const fs::path& chosen,
                                     const TreeCopyOptions& options = {});

// At start-up, a data-folder change that a kill cut short (its record is there and its process has
// ended): a partial copy in the chosen folder is removed; a complete one, already in place as its
// runtime/client, is finished (data-location.json names it, the marked old copy goes). Only what the
// record proves to be that change's own is touched; the record goes once nothing is left to do.
void finish_unfinished_data_move();

// Converts runtime/tessark-test into the channel layout below runtime/client. A run that stopped
// part-way is finished by the next one, which copies only what is not there yet.
Result<void> migrate_legacy_layout(const fs::path& root, const TreeCopyOptions& options = {});

// "Не удалось изолировать старые временные файлы: {}"
std::string isolate_temp_files_error(std::string_view system_error);

// Deletes what the migration set aside; reports nothing.
void remove_previous_runtime(const fs::path& root);

}  // namespace qb::storage
