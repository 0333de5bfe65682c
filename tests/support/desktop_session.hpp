#pragma once
// A real desktop for the tests that need windows or a tray: Xvfb on a free display, openbox on it
// (the window manager that gives the EWMH properties), optionally trayer (an XEmbed system tray).
// DISPLAY names the display while the session lives; every process it started is ended and reaped
// when it goes, from this process, so no test leaves a server or a zombie behind.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qb::test {

// The desktop's background colour (0xRRGGBB), set on the root window when the session starts.
inline constexpr unsigned long kDesktopColour = 0x3366CC;

struct DesktopOptions {
  bool tray = false;                                   // start trayer and wait for its selection
  std::chrono::milliseconds ready_limit{20000};        // for each program to become ready
  std::string screen = "1280x800x24";
};

class DesktopSession {
 public:
  // Starts the programs and waits until each is ready; throws std::runtime_error with what failed.
  explicit DesktopSession(DesktopOptions options = {});
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // ":N"
  const std::string& display() const { return display_; }

  // Ends the tray host and starts a new one, as when the desktop's panel restarts; returns once the
  // new one owns the tray selection. Only for a session started with a tray.
  void restart_tray();

 private:
  void start_tray();
  struct Started {
    int pid = -1;
    std::string name;
  };
  void stop_all() noexcept;

  std::vector<Started> started_;  // in start order; ended in reverse
  std::string display_;
  std::chrono::milliseconds ready_limit_{20000};
  std::unique_ptr<EnvGuard> display_env_;
};

}  // namespace qb::test
