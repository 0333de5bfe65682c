#pragma once
// The temporary files that the launcher's own writers use while they replace a file, and their removal
// once the process that wrote one no longer runs (a save cut off by a kill leaves its temporary behind,
// and a temporary of the session file or account.key holds a secret that would load again). Only these
// names are ever removed, and only of a process that is gone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace qb::storage {

namespace fs = std::filesystem;

// How one writer names its temporary: `prefix`, the writer's process id in decimal, then ".tmp"; or,
// when `tagged`, the id followed by "-" and 16 lower-case hex digits before ".tmp" (the form of
// unique_temp_path, whose prefix is "." + the target's name + ".").
struct TemporaryForm {
  std::string_view prefix;
  bool tagged = false;
};

inline constexpr TemporaryForm kSettingsTemporary{"launcher-settings-"};
inline constexpr TemporaryForm kSessionTemporary{"launcher-session."};
inline constexpr TemporaryForm kAccountKeyTemporary{"account."};

// The temporary a writer of an untagged form uses in `folder`: the prefix, this process's id, ".tmp".
fs::path own_temporary_path(const fs::path& folder, const TemporaryForm& form);

// The writer's process id when `name` is a temporary of the form (1 to 4294967295), else none.
std::optional<std::uint32_t> temporary_writer(std::string_view name, const TemporaryForm& form);

// Removes, directly in the folder, each plain file whose name is a temporary of one of the forms and
// whose writer no longer runs. Nothing is done when a link is on the way; links are never removed.
void remove_stale_temporaries(const fs::path& folder, std::span<const TemporaryForm> forms);

// What killed saves left: the settings temporaries below the data root, and in the local data folders
// of both install modes those of the session file, account.key, data-location.json, the record of a
// data-folder change and (Linux) the data-protection key. Run once at start-up.
void remove_stale_launcher_temporaries(const fs::path& root);

// The temporaries of the session file and account.key in the local data folder, for the removal of the
// account data.
void remove_stale_account_temporaries(const fs::path& local_folder);

}  // namespace qb::storage
