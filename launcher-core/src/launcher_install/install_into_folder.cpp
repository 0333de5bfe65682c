/*
 * Takes a chosen folder from its first checks to a finished installation as one sequence, in which
 * the first failing step ends the run with its text. The prerequisites look at the folder, the
 * system and the free space through replaceable probes. After them an old layout is migrated, the
 * launcher executable is installed, the client channel is marked and filled, and the folder is
 * adopted last, so a run that stops earlier leaves it unadopted. A separate query tells whether
 * the launcher runs outside a managed root.
 */
#include "launcher_install/install_into_folder.hpp"

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "storage/player_data.hpp"

namespace qb::launcher_install {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kMib = 1048576;

}  // namespace

Result<void> check_install_prerequisites(const fs::path& folder) { return check_install_prerequisites(folder, InstallProbes{}); }

Result<void> check_install_prerequisites(const fs::path& folder, const InstallProbes& probes) {
  if (auto prepared = prepare_install_folder(folder); !prepared) return prepared;
  if (const auto missing = probes.system_prerequisite()) {
    if (*missing == platform::SystemPrerequisiteFault::NoSystemFolder) return fail("Системная папка Windows не найдена.");
    return fail(
        "Для подготовки Minecraft требуется системный .NET Framework 4.x. Включите компонент Windows и повторите "
        "установку.");
  }
  // With 1024 MiB free, a folder that holds this file passes the 256 MiB limit, while one without
  // it fails the 2048 MiB limit.
  const std::uint64_t required =
      platform::system_replacement_file_ops().exists_as_file(folder / "runtime/client/prepared/26.3/tessark-resources.json") ? kPreparedInstallMib
                                                                                               : kFreshInstallMib;
  auto free = probes.free_bytes(folder);
  if (!free) return fail(fmt::format("Проверка места на диске: {}", free.error()));
  // The division rounds down: one byte short of 2048 MiB counts as 2047 and is refused.
  const std::uint64_t free_mib = *free / kMib;
  if (free_mib < required) {
    return fail(fmt::format("На выбранном диске доступно {} МиБ. Для установки нужно {} МиБ.", free_mib, required));
  }
  return {};
}

asio::awaitable<TaskResult> install_into_folder(fs::path folder, core::EventSink sink, InstallIntoFolderConfig config) {
  const auto failed = [](std::string text) { return TaskResult{false, std::move(text)}; };
  if (storage::is_preview_install()) co_return failed("Тестовая версия запускается отдельно от установленного лаунчера.");
  if (auto ready = check_install_prerequisites(folder, config.probes); !ready) co_return failed(std::move(ready.error()));
  // Another installation or working copy is refused before anything in it is restructured.
  const fs::path channel = folder / "runtime/client";
  // An entry of whatever kind at the channel path, even a file or a link, blocks the installation
  // unless the channel carries the marker.
  if (platform::entry_kind_no_follow(channel).value_or(platform::EntryKind::Missing) != platform::EntryKind::Missing &&
      !storage::has_player_data_marker(channel)) {
    co_return failed("В этой папке уже есть отдельная установка или рабочая копия проекта. Выберите другую папку.");
  }
  if (auto migrated = config.steps.migrate_legacy_layout(folder); !migrated) co_return failed(std::move(migrated.error()));
  auto launcher = co_await check_launcher_install(folder, true, config.launcher);
  if (!launcher.ok) co_return launcher;
  // The marker is written before the client download, so a run that stops during the download can
  // be repeated in the same folder; without it the check above would refuse the half-filled
  // channel.
  if (auto marked = storage::write_player_data_marker(channel); !marked) co_return failed(std::move(marked.error()));
  auto client = co_await client_install::run_client_install(channel, storage::ReleaseChannel::Public, false, sink,
                                                            config.client);
  if (!client) co_return failed(std::move(client.error()));
  // The previous runtime goes only after the new client is in place.
  config.steps.remove_previous_runtime(folder);
  if (auto adopted = config.steps.adopt_install_folder(folder); !adopted) co_return failed(std::move(adopted.error()));
  co_return TaskResult{true, "Установка завершена."};
}

bool runs_outside_managed_root() {
  if (storage::is_preview_install()) return false;
  if (platform::environment_variable("QUILLBROOK_ROOT")) return false;
  return !storage::is_managed_data_root(storage::resolve_data_root());
}

}  // namespace qb::launcher_install
