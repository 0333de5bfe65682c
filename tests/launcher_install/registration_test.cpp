// The registration with the desktop: the uninstaller copy, the owner-only record of the uninstall values
// in their order, the programs and desktop entries (checked by desktop-file-validate), and the removal.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher_install/registration.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace qb::test {
namespace {

namespace li = qb::launcher_install;
namespace fs = std::filesystem;

// The order matters as well as the names: the record is compared with this list in sequence, and
// the failing-value test takes its first four names as the writes attempted.
const std::vector<std::string> kValueNames = {"DisplayName",     "DisplayVersion",  "Publisher",           "InstallLocation",
                                              "DisplayIcon",     "UninstallString", "QuietUninstallString"};

// Gives the permission bits without the file type. A missing file gives 0, so checks for a set bit
// or an exact mode fail on it too.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// desktop-file-validate's verdict: its output, empty when the file is valid.
std::string validate(const fs::path& entry) {
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/desktop-file-validate";
  spec.arguments = {entry.string()};
  spec.stdout_mode = platform::StdioMode::Pipe;
  // Error output goes to the test's own stderr and is not part of the returned verdict.
  spec.stderr_mode = platform::StdioMode::Inherit;
  auto child = platform::spawn_process(spec);
  if (!child) return "cannot run desktop-file-validate: " + child.error();
  std::string output;
  // The loop ends on a read error or, through the empty inner value, at the end of the output.
  // Reading everything before wait matters: a child blocked on a full pipe would never exit.
  while (auto line = child->read_stdout_line()) {
    if (!*line) break;
    output += **line + "\n";
  }
  auto status = child->wait();
  // A failing exit status without any output must not look like a valid file, so it adds text of
  // its own.
  if (!status || !status->success()) output += "(failed)";
  return output;
}

// Member order matters: data_ is built from dir_, and xdg_ takes its value from data_. The guards
// come after user_, so their values of the two variables apply during the test and are undone
// before user_ goes.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    write_text(folder_ / "QuillbrookLauncher.exe", "launcher program");
    // Replaces the mode with 0700, so the launcher is executable and the test can check that its
    // uninstaller copy is too.
    fs::permissions(folder_ / "QuillbrookLauncher.exe", fs::perms::owner_all);
  }
  fs::path record() const { return data_ / "quillbrook/registration.json"; }
  fs::path programs_entry() const { return data_ / "applications/quillbrook.desktop"; }
  fs::path desktop_entry() const { return user_.home() / "Desktop/quillbrook.desktop"; }

  IsolatedUser user_;
  TempDir dir_;
  // Only the path is set here. The folder is not created, which lets a test prove that a refused
  // registration wrote nothing at all.
  fs::path data_ = dir_ / "data";
  EnvGuard xdg_{"XDG_DATA_HOME", data_.c_str()};
  EnvGuard config_{"XDG_CONFIG_HOME", nullptr};  // the user folders of the test's own home
  // Blanks, quotes, a dollar sign, a per cent sign and a backslash: every escape of a desktop entry.
  fs::path folder_ = dir_ / "Мои игры \"Q\" $HOME 100% a\\b";
};

TEST_F(Registration, RecordEntriesAndUninstallerOfAnInstallation) {
  ASSERT_TRUE(li::register_in_windows(folder_));

  EXPECT_EQ(read_text(folder_ / "Uninstall-Quillbrook.exe"), "launcher program");
  EXPECT_NE(mode_of(folder_ / "Uninstall-Quillbrook.exe") & 0100, 0u);

  EXPECT_EQ(mode_of(record()), 0600u);
  EXPECT_EQ(mode_of(record().parent_path()), 0700u);
  // ordered_json keeps the keys as the file has them. Plain json would sort them and hide a wrong
  // order.
  const auto values = nlohmann::ordered_json::parse(read_text(record()));
  std::vector<std::string> names;
  for (const auto& [name, value] : values.items()) names.push_back(name);
  EXPECT_EQ(names, kValueNames);
  // The record puts the path in plain quotes and escapes nothing inside it, unlike the Exec line
  // checked below.
  const std::string uninstall = "\"" + (folder_ / "Uninstall-Quillbrook.exe").string() + "\" --uninstall";
  EXPECT_EQ(values["DisplayName"], "Quillbrook Launcher");
  EXPECT_EQ(values["DisplayVersion"], "0.1.0");
  EXPECT_EQ(values["Publisher"], "Quillbrook");
  EXPECT_EQ(values["InstallLocation"], folder_.string());
  EXPECT_EQ(values["DisplayIcon"], (folder_ / "QuillbrookLauncher.exe").string());
  EXPECT_EQ(values["UninstallString"], uninstall);
  EXPECT_EQ(values["QuietUninstallString"], uninstall);

  EXPECT_EQ(validate(programs_entry()), "");
  const std::string entry = read_text(programs_entry());
  EXPECT_NE(entry.find("Comment=Запуск Quillbrook Launcher\n"), std::string::npos);
  EXPECT_NE(entry.find("[Desktop Action Uninstall]"), std::string::npos);
  // Four backslashes are expected for the folder's single one. Quoting the Exec argument turns it
  // into two, and the string escaping of the desktop entry doubles those again.
  EXPECT_NE(entry.find("a\\\\\\\\b/Uninstall-Quillbrook.exe\" --uninstall\n"), std::string::npos) << entry;
  // By the same two steps a quote or dollar sign ends up behind two backslashes: the first step
  // adds one, the second doubles it.
  EXPECT_NE(entry.find("Exec=\"" + dir_.path().string() + "/Мои игры \\\\\"Q\\\\\" \\\\$HOME"), std::string::npos) << entry;
  // A single per cent sign would start a field code in an Exec line, so a literal one is doubled.
  EXPECT_NE(entry.find("100%%"), std::string::npos) << entry;

  // Again over the existing registration: everything is overwritten, nothing doubles.
  write_text(folder_ / "QuillbrookLauncher.exe", "newer launcher");
  ASSERT_TRUE(li::register_in_windows(folder_));
  EXPECT_EQ(read_text(folder_ / "Uninstall-Quillbrook.exe"), "newer launcher");
  EXPECT_EQ(nlohmann::ordered_json::parse(read_text(record())).size(), kValueNames.size());
}

// The record is the seven values of this registration in their order, whatever an older record held.
TEST_F(Registration, OlderRecordIsReplacedNotMerged) {
  // Each content would betray a different way of keeping old data: an extra name that a merge
  // would leave in, all seven names in reverse order that an update in place would preserve, and
  // text that is not JSON and must not stop the registration.
  const std::string older[] = {
      R"({"Stale":"x","DisplayName":"Quillbrook Launcher"})",
      R"({"QuietUninstallString":"q","UninstallString":"u","DisplayIcon":"i","InstallLocation":"l",)"
      R"("Publisher":"p","DisplayVersion":"v","DisplayName":"n"})",
      "not a record",
  };
  for (const std::string& content : older) {
    SCOPED_TRACE(content);
    write_text(record(), content);
    ASSERT_TRUE(li::register_in_windows(folder_));
    const auto values = nlohmann::ordered_json::parse(read_text(record()));
    std::vector<std::string> names;
    for (const auto& [name, value] : values.items()) names.push_back(name);
    EXPECT_EQ(names, kValueNames);
    EXPECT_EQ(values["DisplayName"], "Quillbrook Launcher");
  }
}

TEST_F(Registration, FirstFailingValueEndsTheRegistration) {
  std::vector<std::string> attempted;
  // The second argument stands in for the write of a single value. It logs the name before
  // deciding, refuses the fourth value and really writes the others.
  auto registered = li::register_in_windows(
      folder_, [&](platform::UninstallEntry& entry, std::string_view name, std::string_view text) -> Result<void> {
        attempted.emplace_back(name);
        if (name == "InstallLocation") return fail("Не удалось записать сведения установки в Windows: отказ");
        return entry.set_string(name, text);
      });
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "Не удалось записать сведения установки в Windows: отказ");
  EXPECT_EQ(attempted, std::vector<std::string>(kValueNames.begin(), kValueNames.begin() + 4));
  // Four names were attempted and three written. The values already recorded stay, and the
  // registration stops before the programs entry exists.
  EXPECT_EQ(nlohmann::ordered_json::parse(read_text(record())).size(), 3u);
  EXPECT_FALSE(fs::exists(programs_entry()));
}

TEST_F(Registration, MissingLauncherWritesNothing) {
  // The second pass puts a folder under the launcher's name, which must count as no launcher. The
  // remove call then finds nothing to delete, which is no error.
  for (const bool as_folder : {false, true}) {
    fs::remove(folder_ / "QuillbrookLauncher.exe");
    if (as_folder) fs::create_directories(folder_ / "QuillbrookLauncher.exe");
    auto registered = li::register_in_windows(folder_);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), "Файл лаунчера не найден в выбранной папке.");
    EXPECT_FALSE(fs::exists(folder_ / "Uninstall-Quillbrook.exe"));
    // Even the data folder is absent, so the launcher is checked before anything is written.
    EXPECT_FALSE(fs::exists(data_));
  }
}

TEST_F(Registration, DesktopShortcutPointsToTheFolderLauncherElseTheRunningOne) {
  ASSERT_TRUE(li::create_desktop_shortcut(folder_));
  EXPECT_EQ(validate(desktop_entry()), "");
  EXPECT_NE(mode_of(desktop_entry()) & 0100, 0u);
  // Unlike the programs entry, the shortcut offers no uninstall action.
  EXPECT_EQ(read_text(desktop_entry()).find("Actions="), std::string::npos);

  // No launcher is placed in this folder, so the shortcut falls back to the running executable for
  // Exec while Path still names the folder.
  const fs::path other = dir_ / "data-root";
  const fs::path running = dir_ / "bin/QuillbrookLauncher.exe";
  write_text(running, "running launcher");
  ASSERT_TRUE(li::create_desktop_shortcut(other, running));
  const std::string entry = read_text(desktop_entry());
  EXPECT_NE(entry.find("Exec=\"" + running.string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Path=" + other.string() + "\n"), std::string::npos) << entry;

  // With a launcher in neither place the call fails, and its text differs from the one the
  // registration gives.
  auto missing = li::create_desktop_shortcut(other, dir_ / "bin/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Файл лаунчера не найден.");
}

TEST_F(Registration, DesktopShortcutGoesToTheConfiguredDesktopFolder) {
  // The file is read from the test's own home because XDG_CONFIG_HOME is unset. $HOME in the value
  // has to be expanded, and the default Desktop folder must then stay unused.
  write_text(user_.home() / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
  ASSERT_TRUE(li::create_desktop_shortcut(folder_));
  EXPECT_EQ(validate(user_.home() / "Рабочий стол/quillbrook.desktop"), "");
  EXPECT_FALSE(fs::exists(desktop_entry()));
}

TEST_F(Registration, RemovalTakesEverythingAndIgnoresWhatIsMissing) {
  ASSERT_TRUE(li::register_in_windows(folder_));
  ASSERT_TRUE(li::create_desktop_shortcut(folder_));
  // A foreign entry beside the launcher's own shows that the removal picks its files by name and
  // does not clear the shared applications folder.
  write_text(data_ / "applications/other.desktop", "keep");
  li::remove_windows_registration();
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_FALSE(fs::exists(record().parent_path()));
  EXPECT_FALSE(fs::exists(programs_entry()));
  EXPECT_FALSE(fs::exists(desktop_entry()));
  EXPECT_EQ(read_text(data_ / "applications/other.desktop"), "keep");
  li::remove_windows_registration();  // nothing left: completes silently
}

}  // namespace
}  // namespace qb::test
