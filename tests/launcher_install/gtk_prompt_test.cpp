// The uninstallation's questions as the program shows them: a GTK question dialog on a real desktop,
// answered with the keyboard the way a player would.
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/desktop_session.hpp"
#include "support/temp_dir.hpp"
#include "uninstall/gtk_prompt.hpp"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

// Runs a tool to its end; its first output line.
std::string run_tool(const std::string& program, std::vector<std::string> arguments) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.arguments = std::move(arguments);
  spec.stdout_mode = platform::StdioMode::Pipe;
  auto child = platform::spawn_process(spec);
  if (!child) return "";
  auto line = child->read_stdout_line();
  (void)child->wait();
  return line && *line ? **line : "";
}

// Waits for the dialog by its title, keeps a picture of it, then presses the key.
void answer(const std::string& key, const fs::path& picture) {
  const std::string window = run_tool("/usr/bin/xdotool", {"search", "--sync", "--name", "^Quillbrook Launcher$"});
  run_tool("/usr/bin/xdotool", {"windowactivate", "--sync", window});
  run_tool("/usr/bin/xwd", {"-id", window, "-out", picture.string()});
  run_tool("/usr/bin/xdotool", {"key", "--clearmodifiers", key});
}

TEST(GtkPrompt, QuestionDialogIsAnsweredYesOrNo) {
  DesktopSession desktop;
  // No accessibility bus on the test desktop: GTK would keep its D-Bus connection until exit.
  EnvGuard no_bridge("NO_AT_BRIDGE", "1");
  TempDir dir;
  app::GtkPrompt prompt;
  for (const auto& [key, expected] : {std::pair<std::string, bool>{"alt+Cyrillic_de", true}, {"alt+Cyrillic_en", false}}) {
    SCOPED_TRACE(key);
    std::thread player(answer, key, dir / "dialog.xwd");
    const bool yes = prompt.ask_yes_no("Quillbrook Launcher", launcher_install::kConfirmUninstallText);
    player.join();
    EXPECT_EQ(yes, expected);
  }
  EXPECT_TRUE(fs::exists(dir / "dialog.xwd"));
}

}  // namespace
}  // namespace qb::test
