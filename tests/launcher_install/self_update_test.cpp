// The launcher self-update end to end: launcher releases built by the real release tool from the
// stand-in launcher, served by the real release server on loopback with scripted faults.
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "launcher_release_fixture.hpp"
#include "platform/process.hpp"
#include "storage/player_data.hpp"
#include "util/sha.hpp"

namespace qb::test {
namespace {

namespace li = qb::launcher_install;
using namespace std::chrono_literals;

// Test versions are offsets from the build's own version, so they stay newer or older when that
// version changes.
constexpr std::uint64_t kOwn = li::kLauncherVersion;

// Gives a readable text for a success too, so a comparison with an expected error fails with a
// clear message.
std::string failure(const li::LauncherUpdateOutcome& outcome) {
  if (const auto* f = std::get_if<li::update::Failed>(&outcome)) return f->text;
  return "(no failure)";
}

// Runs the program and returns its first output line.
std::string run_line(const fs::path& program) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.arguments = {"--after-update"};
  spec.stdout_mode = platform::StdioMode::Pipe;
  auto child = platform::spawn_process(spec);
  if (!child) return "cannot start: " + child.error();
  auto line = child->read_stdout_line();
  (void)child->wait();
  // A read error and an end of output without a line both give an empty string.
  return line && *line ? **line : "";
}

std::vector<std::string> names_starting(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& name : names_in(folder)) {
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

class SelfUpdate : public LauncherReleaseFixture {
 protected:
  // Only the path is given; the file exists once a test writes it or an update places it.
  fs::path target() const { return folder_ / "QuillbrookLauncher.exe"; }
};

TEST_F(SelfUpdate, NewerReleaseIsDownloadedVerifiedAndPutInPlace) {
  write_text(target(), launcher_bytes("old"));
  // The large padding spreads the download over enough chunks for several per cent lines.
  const std::string release = launcher_bytes("new", 300000);
  publish(release, kOwn + 5);
  start_server();

  const auto outcome = update(false, true);
  ASSERT_EQ(outcome, li::LauncherUpdateOutcome(li::update::Replaced{target()})) << failure(outcome);
  EXPECT_EQ(read_text(target()), release);
  EXPECT_EQ(run_line(target()), "quillbrook launcher stand-in --after-update");
  // The file holds bare digits without a line end. RefusedManifests shows that a version followed
  // by a line end is not recognised.
  EXPECT_EQ(read_text(folder_ / ".launcher-release"), std::to_string(kOwn + 5));
  EXPECT_FALSE(fs::exists(folder_ / ".quillbrook-launcher-install-mode"));
  const auto record = nlohmann::json::parse(read_text(folder_ / "runtime/client/reports/launcher-integrity.json"));
  EXPECT_EQ(record["outcome"], "replaced");
  EXPECT_EQ(record["launcher_release"], kOwn + 5);
  // The part file, the stage file and the install-mode marker all share this prefix, so one check
  // shows that nothing temporary is left.
  EXPECT_TRUE(names_starting(folder_, ".quillbrook-").empty());

  // Progress: the opening text, per cent lines rising by at least 2 and ending with 100 twice (the
  // last chunk and the verification), then the installation text.
  const auto lines = progress();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "Скачиваю обновление лаунчера…");
  EXPECT_EQ(lines.back(), "Устанавливаю проверенное обновление…");
  std::vector<int> percents;
  // The first and last lines are the fixed texts checked above; everything between must be a per
  // cent line.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string prefix = "Скачиваю обновление лаунчера · ";
    ASSERT_TRUE(lines[i].starts_with(prefix)) << lines[i];
    percents.push_back(std::stoi(lines[i].substr(prefix.size())));
  }
  ASSERT_GE(percents.size(), 2u);
  EXPECT_EQ(percents[percents.size() - 1], 100);
  EXPECT_EQ(percents[percents.size() - 2], 100);
  // Stops before the last two values, which are already held at 100; the repeated 100 could not
  // meet the rise of 2.
  for (std::size_t i = 0; i + 2 < percents.size(); ++i) {
    EXPECT_GE(percents[i], i == 0 ? 2 : percents[i - 1] + 2) << i;
  }

  // The same release again: already current. The automatic update reports the file as replaced,
  // the check from the settings as up to date; nothing is downloaded.
  const auto served = executable_requests(release);
  EXPECT_EQ(update(false, true), li::LauncherUpdateOutcome(li::update::Replaced{target()}));
  EXPECT_EQ(update(false, false), li::LauncherUpdateOutcome(li::update::UpToDate{}));
  EXPECT_EQ(executable_requests(release), served);
}

TEST_F(SelfUpdate, ProgressLinesGoOutEverySecondPerCentAndAgainAtTheEnd) {
  std::vector<std::string> sent;
  auto sink = core::EventSink::from_function([&](core::CoreEvent event) {
    sent.push_back(std::get<core::ev::UpdateProgress>(event).text);
  });
  // With 20000 bytes one per cent is 200 bytes, so steps of 100 offer each whole per cent twice.
  // The 201 calls of the loop must give only 50 lines, from 2% to 100%.
  li::LauncherDownloadProgress reporter(20000, sink);
  for (std::uint64_t done = 0; done <= 20000; done += 100) reporter.progress(done);  // every half per cent
  reporter.progress(20000);
  std::vector<std::string> expected;
  for (int p = 2; p <= 100; p += 2) expected.push_back("Скачиваю обновление лаунчера · " + std::to_string(p) + "%");
  // The extra call at the full size is not throttled, although the per cent has not risen since
  // the last line.
  expected.push_back("Скачиваю обновление лаунчера · 100%");
  EXPECT_EQ(sent, expected);

  // A reconnect at half the file resets the throttle: the next line goes out at once.
  sent.clear();
  li::LauncherDownloadProgress resumed(20000, sink);
  // 12000 of 20000 bytes is 60%. The reconnect goes back to 10000, or 50%, and 10100 is 50.5%,
  // shown rounded down as 50%. Measured against the earlier 60% that line would be held back.
  resumed.progress(12000);
  resumed.reconnecting(10000);
  resumed.progress(10100);
  EXPECT_EQ(sent, (std::vector<std::string>{"Скачиваю обновление лаунчера · 60%",
                                            "Связь прервалась · продолжаю обновление с 50%",
                                            "Скачиваю обновление лаунчера · 50%"}));
}

TEST_F(SelfUpdate, DroppedBodyIsResumedWithTheReconnectText) {
  write_text(target(), launcher_bytes("old"));
  const std::string release = launcher_bytes("new", 400000);
  publish(release, kOwn + 1);
  const std::string file = channel_prefix("public") + "files/" + sha256_hex(release);
  // Only the first request for the file is cut, after 200000 bytes. The release is longer than
  // 400000 bytes, so the cut falls well inside it and the second request can finish.
  start_server(nlohmann::json::array({{{"path", file}, {"close_after", 200000}, {"times", 1}}}));

  const auto outcome = update(false, true);
  ASSERT_EQ(outcome, li::LauncherUpdateOutcome(li::update::Replaced{target()})) << failure(outcome);
  EXPECT_EQ(read_text(target()), release);
  const auto lines = progress();
  const auto reconnect = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Связь прервалась · продолжаю обновление с ");
  });
  ASSERT_NE(reconnect, lines.end());
  const auto requests = server_->requests_for(file);
  ASSERT_EQ(requests.size(), 2u);
  // The second request starts at the first missing byte, so the 200000 bytes already received are
  // kept and not fetched again.
  EXPECT_EQ(requests[1].range, "bytes=200000-");
}

TEST_F(SelfUpdate, ServerThatLiesAboutTheBytesGetsNothingPlaced) {
  const std::string old = launcher_bytes("old");
  write_text(target(), old);
  const std::string release = launcher_bytes("new", 50000);
  publish(release, kOwn + 1);
  // The manifest is served intact and only the files are corrupted, so the failure has to come
  // from checking the downloaded bytes against the signed hash.
  start_server(nlohmann::json::array({{{"path_prefix", channel_prefix("public") + "files/"}, {"corrupt", true}}}));

  const auto outcome = update(false, false, false);
  EXPECT_EQ(failure(outcome), "SHA-256 файла QuillbrookLauncher.exe не совпадает");
  EXPECT_EQ(read_text(target()), old);
  // The runtime folder comes from SetUp. No part file remains: a download with wrong bytes is
  // discarded, while the locked-target test shows that a verified one is kept.
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"QuillbrookLauncher.exe", "runtime"}));
  EXPECT_TRUE(progress().empty());  // no sink: no event at all
}

TEST_F(SelfUpdate, LockedTargetKeepsTheVerifiedDownloadForTheNextRun) {
  const std::string old = launcher_bytes("old");
  write_text(target(), old);
  const std::string release = launcher_bytes("new", 50000);
  publish(release, kOwn + 1);
  start_server();

  // The operating system refuses every rename over the target and of the target (held open).
  class Locked final : public platform::ReplacementFileOps {
   public:
    explicit Locked(fs::path target) : target_(std::move(target)) {}
    std::expected<void, platform::RenameError> rename_replacing(const fs::path& from, const fs::path& to) const override {
      // Both directions are refused because the replacement tries two ways: moving the old
      // executable aside, and renaming the new one over it. All other renames reach the system, so
      // the download itself can complete.
      if (from == target_ || to == target_) {
        return std::unexpected(platform::RenameError{platform::RenameFault::WouldBlock, "file is locked"});
      }
      return platform::system_replacement_file_ops().rename_replacing(from, to);
    }
    bool exists_as_file(const fs::path& p) const override { return platform::system_replacement_file_ops().exists_as_file(p); }
    Result<void> remove_file(const fs::path& p) const override { return platform::system_replacement_file_ops().remove_file(p); }

   private:
    fs::path target_;
  } locked(target());
  auto cfg = config();
  // The configuration holds only a pointer, so locked has to outlive the run.
  cfg.file_ops = &locked;
  cfg.replacement = {20ms, 1ms};
  const auto outcome = update_with(cfg, false, false);
  // The text names both attempts, the saving of the old executable and the replacement itself,
  // each with the reason from the rename.
  EXPECT_EQ(failure(outcome), "Не удалось заменить лаунчер: Не удалось сохранить прежний EXE (file is locked); замена: file is locked");
  EXPECT_EQ(read_text(target()), old);
  // The stage file is removed after the failure. The part file stays under the hash of the
  // release, which is how the next run can recognise it.
  EXPECT_TRUE(names_starting(folder_, ".quillbrook-stage-").empty());
  EXPECT_EQ(read_text(folder_ / (".quillbrook-part-" + sha256_hex(release) + ".bin")), release);
  // Nothing was installed, so no version may be recorded; otherwise the next run could take the
  // release for the current one.
  EXPECT_FALSE(fs::exists(folder_ / ".launcher-release"));

  // The next run finds the verified download complete and only installs it.
  const auto served = executable_requests(release);
  // Runs with the plain configuration, whose renames are not blocked. The request count taken
  // before must not grow.
  const auto next = update(false, false);
  ASSERT_EQ(next, li::LauncherUpdateOutcome(li::update::Replaced{target()})) << failure(next);
  EXPECT_EQ(read_text(target()), release);
  EXPECT_EQ(executable_requests(release), served);
}

TEST_F(SelfUpdate, RefusedManifests) {
  write_text(target(), launcher_bytes("old"));
  // Started once, before anything is published. Each case then rebuilds the tree under the running
  // server, which has to serve the tree as it stands at the time of the request.
  start_server();
  struct Case {
    const char* name;
    std::uint64_t version;
    std::string channel;                          // the served and chosen channel
    // The cases pass the text "none" to get a manifest without a channel; an empty optional leaves
    // the choice to the release build.
    std::optional<std::string> release_channel;  // in the manifest
    std::optional<std::string> version_file;      // .launcher-release content before the run
    // An empty text means the update must succeed.
    std::string text;
  };
  const std::string older = "Сервер предложил более старую версию лаунчера.";
  // The lowest acceptable version is the build's own or the installed one, whichever is higher:
  // kOwn + 3 is newer than the build but fails against an installed kOwn + 4. When the file is
  // unreadable because of a line end, only kOwn counts and the same offer passes. In the test
  // channel, version 7 is refused for its missing channel and not for its low number.
  const std::vector<Case> cases = {
      {"below the build's own version", kOwn - 1, "public", "none", std::nullopt, older},
      {"below the installed version", kOwn + 3, "public", "none", std::to_string(kOwn + 4), older},
      {"installed version with a line end counts as none", kOwn + 3, "public", "none", std::to_string(kOwn + 4) + "\n", ""},
      {"public manifest of the test channel", kOwn + 3, "public", "test", std::nullopt,
       "Сервер предложил лаунчер из другого канала."},
      {"test manifest without a channel", 7, "test", "none", std::nullopt,
       "В выбранном канале пока нет лаунчера с переключателем каналов."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A release left from the previous case could otherwise answer for this one.
    fs::remove_all(tree_);
    publish(launcher_bytes(c.name), c.version, c.channel, c.release_channel);
    set_channel(c.channel);
    // A successful case records its version, which would raise the limit for the cases after it.
    fs::remove(folder_ / ".launcher-release");
    if (c.version_file) write_text(folder_ / ".launcher-release", *c.version_file);
    const auto outcome = update(false, false);
    if (c.text.empty()) {
      EXPECT_TRUE(std::holds_alternative<li::update::Replaced>(outcome)) << failure(outcome);
    } else {
      EXPECT_EQ(failure(outcome), c.text);
    }
  }
}

TEST_F(SelfUpdate, ChannelWithoutALauncherReleaseEndsWithTheManifestFetchText) {
  // The fetch's own text passes unchanged: the shared manifest fetch names what it could not get.
  write_text(target(), launcher_bytes("old"));
  // Only the public channel gets a release while dev is chosen. The run must fail and leave the
  // launcher alone, not fall back to the public release.
  publish(launcher_bytes("public"), kOwn + 1);
  set_channel("dev");
  start_server();
  EXPECT_EQ(failure(update(false, true)), "Не удалось получить выпуск клиента: HTTP 404 Not Found");
  EXPECT_EQ(read_text(target()), launcher_bytes("old"));
}

TEST_F(SelfUpdate, FirstSwitchToTheTestChannelWritesTheInstallModeMarker) {
  write_text(target(), launcher_bytes("old"));
  // Version 1 is far below the build's own, yet it is accepted: on the first switch to the test
  // channel the build's version sets no lower limit.
  publish(launcher_bytes("test build"), 1, "test");
  set_channel("test");
  start_server();
  const auto outcome = update(false, false);
  ASSERT_TRUE(std::holds_alternative<li::update::Replaced>(outcome)) << failure(outcome);
  EXPECT_EQ(read_text(folder_ / ".quillbrook-launcher-install-mode"), "public");
  // The test channel records its version in a file of its own, so its numbers do not mix with
  // those in .launcher-release.
  EXPECT_EQ(read_text(folder_ / ".launcher-release-test"), "1");
}

// The executable is already replaced when the version cannot be recorded: the run still fails, the
// new version is recorded nowhere, and no integrity record claims the update.
TEST_F(SelfUpdate, VersionFileFailureAfterTheReplacementFailsTheRunWithoutAnIntegrityRecord) {
  write_text(target(), launcher_bytes("old"));
  const std::string release = launcher_bytes("new");
  publish(release, kOwn + 2);
  start_server();
  fs::create_directories(folder_ / ".launcher-release");  // nothing can be renamed over a folder
  const auto outcome = update(false, true);
  EXPECT_TRUE(failure(outcome).starts_with("Не удалось сохранить версию: ")) << failure(outcome);
  // The replacement is not rolled back: the new executable stays although the run reports a
  // failure.
  EXPECT_EQ(read_text(target()), release);
  EXPECT_FALSE(fs::exists(folder_ / "runtime/client/reports/launcher-integrity.json"));
}

TEST_F(SelfUpdate, BuildsOwnVersionCountsAsCurrentForTheAutomaticUpdateOnly) {
  // The content differs from the release although the offered version equals the build's own,
  // which lets the two kinds of update give different results.
  const std::string damaged = "damaged launcher";
  write_text(target(), damaged);
  const std::string release = launcher_bytes("own");
  publish(release, kOwn);
  start_server();
  // The automatic run goes by the version alone and leaves the damaged file in place without a
  // download.
  EXPECT_EQ(update(false, true), li::LauncherUpdateOutcome(li::update::UpToDate{}));
  EXPECT_EQ(read_text(target()), damaged);
  EXPECT_EQ(executable_requests(release), 0u);
  // The check from the settings does notice the wrong content and restores the file from the
  // release of the same version.
  const auto checked = update(false, false);
  ASSERT_TRUE(std::holds_alternative<li::update::Replaced>(checked)) << failure(checked);
  EXPECT_EQ(read_text(target()), release);
}

TEST_F(SelfUpdate, WithoutALauncherInTheFolderTheRunningExecutableIsUpdated) {
  const std::string release = launcher_bytes("new");
  publish(release, kOwn + 1);
  start_server();
  const auto outcome = update(false, false);
  // The outcome names the path that was replaced, here the running executable outside the folder.
  // No launcher is added to the folder itself.
  ASSERT_EQ(outcome, li::LauncherUpdateOutcome(li::update::Replaced{running_})) << failure(outcome);
  EXPECT_EQ(read_text(running_), release);
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(SelfUpdate, InstallationRefusesFolderWithForeignPrograms) {
  publish(launcher_bytes("new"), kOwn + 1);
  start_server();
  // Everything placed here has to be tolerated: the launcher's name in other capitals, a plain
  // text file, the uninstaller, a DLL below the top level, and a folder whose name merely ends in
  // .exe.
  write_text(folder_ / "QUILLBROOKLAUNCHER.EXE", "x");
  write_text(folder_ / "readme.txt", "x");
  write_text(folder_ / "Uninstall-Quillbrook.exe", "the launcher's own uninstaller");
  write_text(folder_ / "tools/helper.dll", "x");
  fs::create_directories(folder_ / "bin.exe");
  const auto accepted = update(true, false);
  EXPECT_TRUE(std::holds_alternative<li::update::Replaced>(accepted)) << failure(accepted);

  // The only change since the accepted run is this DLL at the top level, so it alone causes the
  // refusal.
  write_text(folder_ / "helper.dll", "x");
  EXPECT_EQ(failure(update(true, false)), "Выберите отдельную папку Quillbrook без посторонних программ и DLL.");
}

// An installation never takes a folder the uninstallation could not delete whole without harm: the
// home folder or one holding it, a folder inside the game data, or one with a program at its top level
// (on Linux also one known by what it is: an executable, an ELF image, a script, a shared library).
TEST_F(SelfUpdate, InstallationRefusesTheHomeTheGameDataAndLinuxPrograms) {
  publish(launcher_bytes("new"), kOwn + 1);
  start_server();
  const std::string elf = read_text(tool_path("launcher-standin"));
  const fs::path home = dir_ / "users/player";
  fs::create_directories(home);
  // Both variables point to the made-up home, so the rule is tested on a folder inside dir_. The
  // guards hold until the end of the test and so cover every case.
  EnvGuard home_env("HOME", home.c_str()), profile_env("USERPROFILE", home.c_str());
  const fs::path game_data = user_.local_app_data() / "Quillbrook/runtime/client";
  // The marker is what identifies this folder as game data; the case below then picks a folder
  // inside it.
  ASSERT_TRUE(storage::write_player_data_marker(game_data));
  struct Case {
    const char* name;
    fs::path folder;
    std::function<void(const fs::path&)> fill;  // what the folder holds before the installation
    bool accepted;
  };
  // Returns a function that fills a folder with one file. It captures by copy because the
  // parameters are gone by the time it runs. The default mode 0644 has no executable bit, so such
  // a file can be refused only for its name or content.
  const auto file = [](std::string name, std::string bytes, fs::perms perms = fs::perms(0644)) {
    return [=](const fs::path& folder) {
      write_text(folder / name, bytes);
      fs::permissions(folder / name, perms);
    };
  };
  // Each refused program shows a single sign: the ELF image and the script are not executable, the
  // executable text has no script line, and the libraries are known by name alone. A version after
  // .so still means a library, while notes.so.txt does not. The home case holds only a letter, so
  // the folder itself is the reason.
  const std::vector<Case> cases = {
      {"the home folder", home, file("Documents/letter.txt", "x"), false},
      {"a folder that holds the home folder", home.parent_path(), {}, false},
      {"the profile inside the game data", game_data / "profile", {}, false},
      {"an ELF program", dir_ / "elf", file("tool", elf), false},
      {"an executable text file", dir_ / "exec", file("run", "echo", fs::perms(0755)), false},
      {"a script", dir_ / "script", file("start", "#!/bin/sh\n"), false},
      {"a shared library", dir_ / "so", file("libhelper.so", "x"), false},
      {"a versioned shared library", dir_ / "so-n", file("libhelper.so.6.1", "x"), false},
      {"plain files and a program in a sub-folder", dir_ / "plain",
       [&](const fs::path& folder) {
         file("notes.so.txt", "x")(folder);
         file("bin/tool", elf, fs::perms(0755))(folder);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder);
    if (c.fill) c.fill(c.folder);
    // update passes folder_ on, so each case simply points the fixture at its own folder.
    folder_ = c.folder;
    const auto outcome = update(true, false);
    if (c.accepted) {
      EXPECT_TRUE(std::holds_alternative<li::update::Replaced>(outcome)) << failure(outcome);
    } else {
      EXPECT_EQ(failure(outcome), "Выберите отдельную папку Quillbrook без посторонних программ и DLL.");
      // The refusal comes before anything is placed in the folder.
      EXPECT_FALSE(fs::exists(c.folder / "QuillbrookLauncher.exe"));
    }
  }
}

TEST_F(SelfUpdate, SilentServerEndsTheRunAtTheTimeLimit) {
  publish(launcher_bytes("new"), kOwn + 1);
  // Only the manifest is delayed, and by far longer than any limit in the configuration.
  start_server(nlohmann::json::array({{{"path", channel_prefix("public") + "launcher-linux-x64.json"}, {"delay_ms", 20000}}}));
  auto cfg = config();
  // Well below the read timeout of 2 seconds, so the limit on the whole manifest fetch is the one
  // that ends the run and gives its own text.
  cfg.manifest_timeout = 100ms;
  EXPECT_EQ(failure(update_with(cfg, false, false)), "Сервер обновлений не ответил вовремя.");
}

}  // namespace
}  // namespace qb::test
