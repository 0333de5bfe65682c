// The uninstallation in its two real processes: the test program (standing in for the launcher's entry)
// runs from a marked temporary install, answers the questions from its command line, starts the
// finishing copy and waits until the test lets it end; the copy waits for it, then deletes the folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "launcher_install/registration.hpp"
#include "launcher_install/uninstall.hpp"
#include "platform/process.hpp"
#include "storage/data_root.hpp"
#include "core/install_folder_data.hpp"
#include "storage/player_data.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

namespace li = qb::launcher_install;
namespace fs = std::filesystem;

std::vector<std::string> read_lines_until(platform::ChildProcess& child, std::string_view last) {
  std::vector<std::string> lines;
  while (auto line = child.read_stdout_line()) {
    if (!*line) break;
    lines.push_back(**line);
    if (!last.empty() && **line == last) break;
  }
  return lines;
}

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_);
    fs::create_directories(folder_);
    fs::copy_file(QB_UNINSTALL_DRIVER, folder_ / "QuillbrookLauncher.exe");
    ASSERT_TRUE(storage::write_player_data_marker(folder_ / "runtime/client"));
    write_text(folder_ / "runtime/client/profile/saves/world.dat", "world");
    write_text(outside_ / "keep.txt", "not the launcher's");
    fs::create_directory_symlink(outside_, folder_ / "runtime/client/link-out");
    ASSERT_TRUE(core::adopt_install_folder(folder_));  // the data root, with its registration
    write_text(account_key_, "key");
  }

  platform::ChildProcess start(std::vector<std::string> arguments) {
    platform::ProcessSpec spec;
    spec.program = folder_ / "Uninstall-Quillbrook.exe";
    spec.arguments = std::move(arguments);
    spec.stdin_mode = platform::StdioMode::Pipe;
    spec.stdout_mode = platform::StdioMode::Pipe;
    spec.stderr_mode = platform::StdioMode::Inherit;
    auto child = platform::spawn_process(spec);
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }

  IsolatedUser user_;
  TempDir dir_;
  fs::path runtime_ = dir_ / "run";
  EnvGuard runtime_env_{"XDG_RUNTIME_DIR", runtime_.c_str()};
  EnvGuard config_{"XDG_CONFIG_HOME", nullptr};
  fs::path folder_ = dir_ / "Quillbrook";
  fs::path outside_ = dir_ / "outside";
  fs::path record_ = user_.home() / ".local/share/quillbrook/registration.json";
  fs::path account_key_ = user_.local_app_data() / "Quillbrook/account.key";
};

TEST_F(Uninstall, FinishingCopyWaitsForTheFirstProcessThenDeletesTheInstallation) {
  ASSERT_TRUE(fs::exists(record_));
  auto first = start({"--uninstall", "yes", "no"});
  const auto lines = read_lines_until(first, "started");
  ASSERT_EQ(lines, (std::vector<std::string>{
                       "asked Quillbrook Launcher: Удалить Quillbrook Launcher и все игровые файлы из выбранной папки?",
                       "asked Quillbrook Launcher: Удалить также локальную учётную запись лаунчера и загруженную Java?",
                       "ok", "started"}));
  const fs::path copy = runtime_ / ("Quillbrook-uninstall-" + std::to_string(first.id()) + ".exe");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(record_));           // the registration went with the local data
  EXPECT_TRUE(fs::exists(folder_ / "runtime/client/profile/saves/world.dat"));  // the first process still runs

  first.close_stdin();
  // The output ends once both processes have ended: the copy writes to it too.
  const auto rest = read_lines_until(first, "");
  EXPECT_EQ(rest, std::vector<std::string>{"ok"});
  auto status = first.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(read_text(outside_ / "keep.txt"), "not the launcher's");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(account_key_));  // "No" to the second question keeps the account data
  EXPECT_FALSE(storage::read_data_location());
}

TEST_F(Uninstall, YesToTheSecondQuestionRemovesTheAccountDataToo) {
  auto first = start({"--uninstall", "yes", "yes"});
  ASSERT_EQ(read_lines_until(first, "started").size(), 4u);
  first.close_stdin();
  EXPECT_EQ(read_lines_until(first, ""), std::vector<std::string>{"ok"});
  ASSERT_TRUE(first.wait());
  EXPECT_FALSE(fs::exists(account_key_));
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(Uninstall, NoToTheFirstQuestionChangesNothing) {
  auto first = start({"--uninstall", "no"});
  const auto lines = read_lines_until(first, "started");
  EXPECT_EQ(lines.size(), 3u);
  first.close_stdin();
  ASSERT_TRUE(first.wait());
  EXPECT_TRUE(fs::exists(record_));
  EXPECT_TRUE(fs::exists(folder_ / "runtime/client/profile/saves/world.dat"));
  EXPECT_TRUE(names_in(runtime_).empty());
}

TEST_F(Uninstall, FolderWithoutTheMarkerIsRefusedAfterTheQuestions) {
  fs::remove(folder_ / "runtime/client/.quillbrook-player-data");
  fs::create_directories(folder_ / "runtime/client/.quillbrook-player-data");  // a folder of that name counts as none
  auto first = start({"--uninstall", "yes", "yes"});
  const auto lines = read_lines_until(first, "started");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "error: Папка не содержит маркер установленного Quillbrook; удаление отменено.");
  first.close_stdin();
  ASSERT_TRUE(first.wait());
  EXPECT_TRUE(fs::exists(record_));
  EXPECT_TRUE(fs::exists(account_key_));
  EXPECT_TRUE(names_in(runtime_).empty());
}

// The uninstallation looks at the folder again as the installation did: a program that appeared at its
// top level since stops it with the installation's refusal, before the first process changes anything
// or, when it appears later, before the copy deletes anything.
TEST_F(Uninstall, AProgramThatAppearedSinceTheInstallationStopsIt) {
  const std::string refusal = "error: Выберите отдельную папку Quillbrook без посторонних программ и DLL.";
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    bool before_start;  // else while the first process runs
  };
  const std::vector<Case> cases = {
      {"an ELF program", "tool", read_text(folder_ / "QuillbrookLauncher.exe"), true},
      {"a shared library", "libhelper.so.1", "x", true},
      {"a DLL", "helper.dll", "x", true},
      {"a script that appeared while the first process ran", "start", "#!/bin/sh\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before_start) write_text(folder_ / c.file, c.bytes);
    auto first = start({"--uninstall", "yes", "yes"});
    const auto lines = read_lines_until(first, "started");
    ASSERT_EQ(lines.size(), 4u);
    if (c.before_start) {
      EXPECT_EQ(lines[2], refusal);
      EXPECT_TRUE(fs::exists(record_));
      EXPECT_TRUE(fs::exists(account_key_));
    } else {
      EXPECT_EQ(lines[2], "ok");
      write_text(folder_ / c.file, c.bytes);
    }
    first.close_stdin();
    const auto rest = read_lines_until(first, "");
    EXPECT_EQ(rest, c.before_start ? std::vector<std::string>{} : std::vector<std::string>{refusal});
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(read_text(folder_ / "runtime/client/profile/saves/world.dat"), "world");
    fs::remove(folder_ / c.file);
  }
}

TEST_F(Uninstall, FinishingStepRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"no folder", {"--finish-uninstall"}, "error: Не указан каталог установки"},
      {"no id", {"--finish-uninstall", folder_.string()}, "error: Некорректный процесс деинсталляции"},
      {"id not decimal", {"--finish-uninstall", folder_.string(), "12a"}, "error: Некорректный процесс деинсталляции"},
      // Started by hand, without a handle on the first process: nothing to wait on, nothing deleted.
      {"no handle on the first process", {"--finish-uninstall", folder_.string(), "1"},
       "error: Не удалось дождаться закрытия лаунчера."},
      {"unmarked folder", {"--finish-uninstall", outside_.string(), "1"},
       "error: Папка не содержит маркер установленного Quillbrook; удаление отменено."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = start(c.arguments);
    child.close_stdin();
    EXPECT_EQ(read_lines_until(child, ""), std::vector<std::string>{c.output});
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->success());
  }
  EXPECT_TRUE(fs::exists(folder_ / "runtime/client/profile/saves/world.dat"));
}

TEST_F(Uninstall, MarkedFolderWithoutThisLauncherIsNeverErased) {
  // A general folder someone marked: the marker holds, but no launcher of this build lives there.
  const fs::path general = dir_ / "Documents";
  ASSERT_TRUE(storage::write_player_data_marker(general / "runtime/client"));
  write_text(general / "QuillbrookLauncher.exe", "some other program");
  write_text(general / "letters.txt", "keep");
  auto child = start({"--finish-uninstall", general.string(), "1"});
  child.close_stdin();
  EXPECT_EQ(read_lines_until(child, ""),
            std::vector<std::string>{"error: Папка не содержит маркер установленного Quillbrook; удаление отменено."});
  ASSERT_TRUE(child.wait());
  EXPECT_EQ(read_text(general / "letters.txt"), "keep");
}

TEST(InstallMarker, CanonicalPathOrRefusal) {
  TempDir dir;
  auto missing = li::check_install_marker(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), li::kNoInstallMarkerText);
  write_text(dir / "real/runtime/client/.quillbrook-player-data", "anything");  // content is not read here
  fs::create_directory_symlink(dir / "real", dir / "via-link");
  auto marked = li::check_install_marker(dir / "via-link");
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ(*marked, fs::canonical(dir / "real"));
  EXPECT_FALSE(li::check_install_marker(dir / "gone"));
}

}  // namespace
}  // namespace qb::test
