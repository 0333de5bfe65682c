#pragma once
// Installation of the launcher and the game into a folder the player chooses: the checks of the folder
// and of the system, the launcher executable through the self-update, the player-data marker, the
// public client release, and the adoption of the folder as the data root with its registration.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client_install/install.hpp"
#include "events/event_sink.hpp"
#include "launcher_install/self_update.hpp"
#include "platform/launcher_files.hpp"
#include "platform/platform.hpp"
#include "util/result.hpp"

namespace qb::launcher_install {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kFreshInstallMib = 2048;
inline constexpr std::uint64_t kPreparedInstallMib = 256;

// What the prerequisites ask of the system; tests put their own answers in place.
struct InstallProbes {
  std::function<std::optional<platform::SystemPrerequisiteFault>()> system_prerequisite =
      platform::missing_system_prerequisite;
  std::function<Result<std::uint64_t>(const fs::path&)> free_bytes = platform::free_disk_space;
};

// The folder (prepare_install_folder), the system (the Windows folder and .NET Framework 4; the Linux
// backend has neither prerequisite), then the free space: 256 MiB when the folder's public channel
// already holds prepared resources, else 2048 MiB.
Result<void> check_install_prerequisites(const fs::path& folder);
Result<void> check_install_prerequisites(const fs::path& folder, const InstallProbes& probes);

// The core service's operations on an install folder that the installation calls.
struct InstallFolderSteps {
  std::function<Result<void>(const fs::path&)> migrate_legacy_layout;
  std::function<void(const fs::path&)> remove_previous_runtime;
  std::function<Result<void>(const fs::path&)> adopt_install_folder;
};

struct InstallIntoFolderConfig {
  InstallFolderSteps steps;
  InstallProbes probes;
  SelfUpdateConfig launcher;
  client_install::ClientInstallConfig client;
};

// The InstallIntoFolder command body: "Установка завершена." or the first failure's text.
boost::asio::awaitable<TaskResult> install_into_folder(fs::path folder, core::EventSink sink,
                                                       InstallIntoFolderConfig config);

// True when the launcher runs outside a managed data root: never in a preview install or with
// QUILLBROOK_ROOT set (to any value), else when the resolved data root is not a managed one.
bool runs_outside_managed_root();

}  // namespace qb::launcher_install
