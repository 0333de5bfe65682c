// The program's roles without a window, run as the real executable: the argument errors of the
// uninstall's second step, the account-key conversion, and a window role without a display. Their
// errors reach standard error and the launcher event log of the data root.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "storage/event_log.hpp"
#include "support/desktop_drive.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::string err;
};

class EntryModes : public ::testing::Test {
 protected:
  Outcome run(const std::vector<std::string>& args) {
    platform::ProcessSpec spec;
    spec.program = launcher_executable();
    spec.arguments = args;
    spec.environment.set("QUILLBROOK_ROOT", (dir_ / "root").string());
    spec.environment.set("LOCALAPPDATA", local().string());
    spec.environment.set("HOME", (dir_ / "home").string());
    spec.environment.set("XDG_DATA_HOME", (dir_ / "home/.local/share").string());
    spec.environment.set("ASAN_OPTIONS", "detect_leaks=0");
    spec.environment.remove("DISPLAY");
    spec.environment.remove("WAYLAND_DISPLAY");
    auto err = platform::OutputFile::open(dir_ / "stderr.txt", platform::OutputFile::Mode::Truncate);
    if (!err) throw std::runtime_error(err.error());
    spec.stderr_mode = platform::StdioMode::File;
    spec.stderr_file = std::make_shared<const platform::OutputFile>(std::move(*err));
    auto child = platform::spawn_process(spec);
    if (!child) throw std::runtime_error(child.error());
    auto status = child->wait();
    if (!status) throw std::runtime_error(status.error());
    return Outcome{status->code ? int(*status->code) : -1, read_text(dir_ / "stderr.txt")};
  }

  fs::path local() const { return dir_ / "local"; }
  std::string event_log() const {
    std::error_code ec;
    const auto path = dir_ / "root" / storage::kEventLogRelativePath;
    return fs::exists(path, ec) ? read_text(path) : std::string();
  }

  TempDir dir_;
};

TEST_F(EntryModes, ArgumentAndStepErrorsEndWithStatusOneAndAreLogged) {
  struct Case {
    std::vector<std::string> args;
    std::string_view text;
  } cases[] = {
      {{"--finish-uninstall"}, "Не указан каталог установки"},
      {{"--finish-uninstall", "/nonexistent/Quillbrook"}, "Некорректный процесс деинсталляции"},
      {{"--finish-uninstall", "/nonexistent/Quillbrook", "-5"}, "Некорректный процесс деинсталляции"},
      // No account key to convert.
      {{"--protect-account-key"}, "Аккаунт Quillbrook не настроен. Нужен персональный ключ доступа."},
      // A window role with no display to open it on: the event log is the player's only trace.
      {{}, "не удалось подключиться к экрану (DISPLAY)"},
      {{"--game-console", "/nonexistent/game-client.log"}, "не удалось подключиться к экрану (DISPLAY)"},
  };
  for (const auto& c : cases) {
    const auto before = event_log().size();
    const Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, std::string(c.text) + "\n") << testing::PrintToString(c.args);
    EXPECT_NE(event_log().substr(before).find(std::string(c.text)), std::string::npos)
        << testing::PrintToString(c.args) << "\n" << event_log();
  }
}

TEST_F(EntryModes, ProtectAccountKeyConvertsAPlainKeyOnceAndKeepsItReadable) {
  const std::string key(48, 'k');
  const fs::path file = local() / "Quillbrook/account.key";
  write_text(file, key + "\n");
  const Outcome first = run({"--protect-account-key"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  const std::string protected_text = read_text(file);
  EXPECT_EQ(protected_text.find(key), std::string::npos) << "the key is no longer stored in the clear";
  // A second run only reads the protected key.
  const Outcome second = run({"--protect-account-key"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(read_text(file), protected_text);
}

}  // namespace
}  // namespace qb::test
