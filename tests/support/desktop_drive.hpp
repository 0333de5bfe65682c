#pragma once
// Driving programs on the test desktop (DesktopSession): running the X tools (xdotool, xprop),
// screenshots as the pixels the screen shows (saved as PNG through ImageMagick), and the real launcher
// as a child process with its own data folders. Every wait has a limit and checks a condition; nothing sleeps in place of an event.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb::test {

struct ToolResult {
  int exit_code = -1;
  std::string out;  // standard output
};

// Runs a program with the arguments and waits for it; standard error is discarded.
ToolResult run_tool(const std::vector<std::string>& argv);

// xdotool with the arguments; its output.
std::string xdotool(const std::vector<std::string>& args);

// Polls the condition every 20 ms until it holds or the limit passes; whether it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15));

// Top-level windows whose name matches the regular expression; visible (viewable) ones only when asked.
std::vector<std::uint64_t> find_windows(const std::string& name_regex, bool visible_only);

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<WindowGeometry> window_geometry(std::uint64_t id);

// The first visible window whose name matches, once there is one within the limit; 0 (and a test
// failure) when none came.
std::uint64_t wait_for_window(const std::string& name_regex, std::chrono::milliseconds limit = std::chrono::seconds(15));
// That window once it is painted (its middle is not the black of an unpainted window) and the screen
// stands still (two screenshots in a row alike), as when its appear animation has ended; `limit` is for
// the window to come.
std::uint64_t wait_for_settled_window(const std::string& name_regex,
                                      std::chrono::milliseconds limit = std::chrono::seconds(15));

// The text of one property as xprop prints it ("NAME(TYPE) = value"), empty when unset.
std::string xprop(std::uint64_t id, const std::string& property);
std::optional<std::uint64_t> active_window();

// A screenshot of the whole screen; also saved as PNG when a path is given.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows from the top
  struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
  };
  Rgb at(int x, int y) const;
  bool operator==(const Screenshot& o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};
Screenshot take_screenshot(const std::filesystem::path& png = {});

// Where screenshots of a test go to be looked at: QB_SCREENSHOT_DIR when set, else the temp folder.
std::filesystem::path screenshot_path(const std::string& name);

// The built launcher executable.
std::filesystem::path launcher_executable();

// The launcher as a child process with its environment; killed and reaped when dropped.
class LauncherProcess {
 public:
  // The built launcher, or the copy of it at `program`.
  LauncherProcess(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                  const std::filesystem::path& program = {});
  ~LauncherProcess();
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  int pid() const { return pid_; }
  // The exit code once the process has ended within the limit; none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(15));
  bool running();

 private:
  int pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace qb::test
