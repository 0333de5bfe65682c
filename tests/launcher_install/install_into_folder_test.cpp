// Installation into a chosen folder end to end (the launcher release, then the public client release,
// both from the real release server on loopback), and the order of its checks.
#include <gtest/gtest.h>

#include "core/install_folder_data.hpp"
#include "launcher_install/install_into_folder.hpp"
#include "launcher_release_fixture.hpp"
#include "storage/data_root.hpp"
#include "storage/folder_change.hpp"
#include "storage/player_data.hpp"
#include "util/sha.hpp"

namespace qb::test {
namespace {

namespace li = qb::launcher_install;
using namespace std::chrono_literals;

// Each end-to-end test publishes what it needs, starts the server, builds a configuration and runs
// the installation on a runtime, then inspects the returned text, the files on disk and the
// recorded folder steps. The server has to be started before the configuration is built, because
// its address goes into it. The prerequisite test needs no server: it feeds scripted probe answers
// to the check and records which probes were asked, in order.
constexpr std::uint64_t kMib = 1048576;

class InstallIntoFolder : public LauncherReleaseFixture {
 protected:
  // The tree is signed with the same key pair whose public half install_config() hands to the
  // client settings, so the two must stay in step.
  void publish_client(std::uint64_t version) {
    const fs::path files = dir_ / "client-files";
    for (const auto& [path, bytes] : client_release_contents()) write_text(files / path, bytes);
    build_release_tree(key_, files, tree_, "public", version);
  }

  // The configuration of a run, with the core's folder steps recorded in `steps_`.
  li::InstallIntoFolderConfig install_config() {
    li::InstallIntoFolderConfig cfg;
    cfg.launcher = config();
    // Dereferences server_, so start_server() must have run first.
    cfg.client.base_url = server_->base_url();
    cfg.client.signing_key = key_.public_key;
    cfg.client.download = cfg.launcher.download;
    cfg.client.long_manifest_timeout = 3s;
    cfg.client.short_manifest_timeout = 400ms;
    // A fixed 4096 MiB keeps the outcome independent of the machine's real disk; the check asks
    // for 2048 MiB at most.
    cfg.probes.free_bytes = [](const fs::path&) -> Result<std::uint64_t> { return 4096 * kMib; };
    // The core's own folder steps, recorded on the way.
    cfg.steps.migrate_legacy_layout = [this](const fs::path& f) {
      // Recorded before the real step runs, so a failing step still leaves its entry. Only the
      // last path component is kept, which gives "migrate Quillbrook" for dir_/Games/Quillbrook
      // wherever the temporary folder lies.
      steps_.push_back("migrate " + f.filename().string());
      return storage::migrate_legacy_layout(f);
    };
    cfg.steps.remove_previous_runtime = [this](const fs::path& f) {
      steps_.push_back("remove previous " + f.filename().string());
      storage::remove_previous_runtime(f);
    };
    cfg.steps.adopt_install_folder = [this](const fs::path& f) {
      steps_.push_back("adopt " + f.filename().string());
      return core::adopt_install_folder(f);
    };
    return cfg;
  }

  // Takes the configuration by value, so a test can replace single steps beforehand and keep its
  // own copy. Events other than maintenance progress are dropped.
  li::TaskResult install(const fs::path& target, li::InstallIntoFolderConfig cfg) {
    auto sink = core::EventSink::from_function([this](core::CoreEvent event) {
      if (auto* p = std::get_if<core::ev::MaintenanceProgress>(&event)) maintenance_.push_back(p->text);
    });
    return run_on_runtime(li::install_into_folder(target, sink, std::move(cfg)));
  }

  // Both lists grow across runs within one test; a test that installs twice clears what it wants
  // to look at afresh.
  std::vector<std::string> steps_;
  std::vector<std::string> maintenance_;
};

TEST_F(InstallIntoFolder, InstallsTheLauncherAndThePublicClient) {
  const std::string launcher = launcher_bytes("installed");
  // One above the built-in number, so the value read back from .launcher-release can't be
  // kLauncherVersion itself.
  publish(launcher, li::kLauncherVersion + 1);
  publish_client(3);
  start_server();
  const fs::path target = dir_ / "Games/Quillbrook";

  const auto result = install(target, install_config());
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "Установка завершена.");
  EXPECT_EQ(read_text(target / "QuillbrookLauncher.exe"), launcher);
  EXPECT_EQ(read_text(target / ".launcher-release"), std::to_string(li::kLauncherVersion + 1));
  EXPECT_TRUE(storage::has_player_data_marker(target / "runtime/client"));
  EXPECT_EQ(read_text(target / "runtime/client/client/quillbrook-game.exe"), "#!/bin/sh\necho game\n");
  EXPECT_TRUE(fs::is_directory(target / "runtime/client/prepared/26.3"));
  // An exact comparison: each step ran once, with migration first and adoption last.
  EXPECT_EQ(steps_, (std::vector<std::string>{"migrate Quillbrook", "remove previous Quillbrook", "adopt Quillbrook"}));
  EXPECT_FALSE(maintenance_.empty());
  // Adopted as the data root and registered with the desktop, the uninstaller beside the launcher.
  EXPECT_EQ(storage::read_data_location(), target);
  // The uninstaller has the launcher's own bytes under another name.
  EXPECT_EQ(read_text(target / "Uninstall-Quillbrook.exe"), launcher);
  const auto record = nlohmann::json::parse(read_text(user_.home() / ".local/share/quillbrook/registration.json"));
  EXPECT_EQ(record["InstallLocation"], target.string());
  EXPECT_TRUE(fs::exists(user_.home() / ".local/share/applications/quillbrook.desktop"));

  // A second run finds everything in place and goes through again.
  steps_.clear();
  const auto again = install(target, install_config());
  ASSERT_TRUE(again.ok) << again.text;
  // Counted over both runs: the first fetched the executable, so a total of one means the second
  // did not download it again.
  EXPECT_EQ(executable_requests(launcher), 1u);
}

TEST_F(InstallIntoFolder, ForeignCopyIsRefusedBeforeItIsRestructured) {
  start_server();
  const fs::path target = dir_ / "working-copy";
  // Content in runtime/client without a player data marker is what this folder presents to the
  // check.
  write_text(target / "runtime/client/notes.txt", "someone else's");
  const auto result = install(target, install_config());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "В этой папке уже есть отдельная установка или рабочая копия проекта. Выберите другую папку.");
  // An empty list shows that the refusal came before even the migration step, so the foreign
  // folder was not rearranged.
  EXPECT_TRUE(steps_.empty());
  EXPECT_FALSE(fs::exists(target / "QuillbrookLauncher.exe"));
}

TEST_F(InstallIntoFolder, FailuresOfTheLaterStepsPass) {
  publish(launcher_bytes("installed"), li::kLauncherVersion + 1);
  publish_client(3);
  start_server();
  auto cfg = install_config();
  // Replaces the recording wrapper; its error text must reach the result unchanged.
  cfg.steps.adopt_install_folder = [](const fs::path&) -> Result<void> { return fail("Недоступен профиль Windows"); };
  const auto adopted = install(dir_ / "a", cfg);
  EXPECT_FALSE(adopted.ok);
  EXPECT_EQ(adopted.text, "Недоступен профиль Windows");

  // Rebuilt so that adoption is the real step again and only migration fails. The run also gets
  // its own folder, since a launcher left in "a" by the first run would blur the check that none
  // was placed.
  cfg = install_config();
  cfg.steps.migrate_legacy_layout = [](const fs::path&) -> Result<void> {
    return fail("Найдена незавершённая миграция старой папки Quillbrook.");
  };
  const auto migrated = install(dir_ / "b", cfg);
  EXPECT_EQ(migrated.text, "Найдена незавершённая миграция старой папки Quillbrook.");
  EXPECT_FALSE(fs::exists(dir_ / "b/QuillbrookLauncher.exe"));
}

TEST(InstallPrerequisites, OrderOfTheChecks) {
  TempDir dir;
  std::vector<std::string> asked;
  li::InstallProbes probes;
  std::optional<platform::SystemPrerequisiteFault> system_fault;
  std::uint64_t free_mib = 0;
  // The probes capture the locals by reference, so the loop changes their answers without
  // rebuilding them.
  probes.system_prerequisite = [&] {
    asked.push_back("system");
    return system_fault;
  };
  probes.free_bytes = [&](const fs::path&) -> Result<std::uint64_t> {
    asked.push_back("space");
    // For 2047 this gives 2147483647 bytes, one short of 2048 MiB: the check must refuse it and
    // report 2047, not round up.
    return free_mib * kMib + kMib - 1;  // rounded down to whole MiB
  };
  struct Case {
    const char* name;
    fs::path folder;
    std::optional<platform::SystemPrerequisiteFault> system;
    std::uint64_t free_mib;
    bool prepared;
    std::string text;  // empty: passes
    // The probes expected to be consulted, in order; an empty list means the folder was refused
    // before either was asked.
    std::vector<std::string> asked;
  };
  const std::string low = "На выбранном диске доступно 2047 МиБ. Для установки нужно 2048 МиБ.";
  // The cases pin the order folder, system, space. "No framework" also has 0 MiB free, yet the
  // system fault is reported and the space is never asked for. The last four straddle the two
  // limits.
  const std::vector<Case> cases = {
      {"relative folder", "games/quillbrook", std::nullopt, 4096, false, "Выберите абсолютный путь к папке.", {}},
      {"no system folder", dir / "a", platform::SystemPrerequisiteFault::NoSystemFolder, 4096, false,
       "Системная папка Windows не найдена.", {"system"}},
      {"no framework", dir / "a", platform::SystemPrerequisiteFault::NoFramework, 0, false,
       "Для подготовки Minecraft требуется системный .NET Framework 4.x. Включите компонент Windows и повторите "
       "установку.",
       {"system"}},
      {"2047 MiB", dir / "a", std::nullopt, 2047, false, low, {"system", "space"}},
      {"2048 MiB", dir / "a", std::nullopt, 2048, false, "", {"system", "space"}},
      {"2047 MiB with prepared resources", dir / "b", std::nullopt, 2047, true, "", {"system", "space"}},
      {"255 MiB with prepared resources", dir / "b", std::nullopt, 255, true,
       "На выбранном диске доступно 255 МиБ. Для установки нужно 256 МиБ.", {"system", "space"}},
  };
  // This file lowers the need for folder "b" from 2048 to 256 MiB, so 2047 passes there but fails
  // in "a". It must exist before the loop runs.
  write_text(dir / "b/runtime/client/prepared/26.3/tessark-resources.json", "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    system_fault = c.system;
    free_mib = c.free_mib;
    auto checked = li::check_install_prerequisites(c.folder, probes);
    if (c.text.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.text);
    }
    EXPECT_EQ(asked, c.asked);
  }
  // The last case left system_fault empty, so the check gets past the system probe and reaches
  // this failure, whose text is put behind a prefix.
  probes.free_bytes = [](const fs::path&) -> Result<std::uint64_t> { return fail("No space (os error 28)"); };
  auto failed = li::check_install_prerequisites(dir / "a", probes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Проверка места на диске: No space (os error 28)");
  // The Linux backend has no Windows prerequisites.
  EXPECT_EQ(platform::missing_system_prerequisite(), std::nullopt);
}

TEST(ManagedRoot, RootFromTheEnvironmentIsNeverOutside) {
  IsolatedUser user;
  TempDir dir;
  EnvGuard empty("QUILLBROOK_ROOT", "");
  EXPECT_FALSE(li::runs_outside_managed_root());
  // Declared second, so it decides the value for the second check and is destroyed first, the
  // order that nested changes to one variable need.
  EnvGuard set("QUILLBROOK_ROOT", dir.path().c_str());
  EXPECT_FALSE(li::runs_outside_managed_root());
}

}  // namespace
}  // namespace qb::test
