#pragma once
// The core service's operations on the data root of an install folder that need the launcher's own
// registration: the adoption of the folder as the data root, the refresh of that adoption at start-up,
// and the uninstall's clean-up of the launcher's records. They stand above both the data-folder work
// of storage/ and the registration of launcher_install/, which they join.
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace qb::core {

namespace fs = std::filesystem;

// Makes an install folder the data root: marks its runtime/client, records it in data-location.json
// and registers the launcher installed there. The first failure is the result.
Result<void> adopt_install_folder(const fs::path& folder);

// At start-up: finishes a data-folder change a kill cut short, migrates the data root named in
// data-location.json and adopts it again when the launcher is installed there. The failure's text, or
// none.
std::optional<std::string> refresh_installed_data_root();

// The uninstall's clean-up of the launcher's own records for the install folder: the registration,
// data-location.json when it names the folder, and on request the local account data and Java.
// Reports nothing.
void remove_launcher_data(const fs::path& install_folder, bool remove_account_data);

}  // namespace qb::core
