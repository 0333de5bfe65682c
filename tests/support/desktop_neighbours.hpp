#pragma once
// Neighbours of the launcher on the test desktop (DesktopSession) that a user's desktop may hold: a
// program that owns an X selection and never answers for it (a hung clipboard owner or clipboard
// manager), a clipboard manager that does answer, a panel that reserves a strut at the screen's
// bottom, a private session bus with a name held by a program that never answers (a hung file
// manager), and a fast reader of one screen pixel. Each is real X or D-Bus traffic; each ends what it
// started when it goes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

typedef struct _XDisplay Display;
typedef struct _GDBusConnection GDBusConnection;

namespace qb::test {

// Owns the X selection (as "CLIPBOARD" or "CLIPBOARD_MANAGER") on DISPLAY and never reads a request
// for it: whoever asks waits for an answer that never comes.
class SilentSelectionOwner {
 public:
  explicit SilentSelectionOwner(const std::string& selection);
  ~SilentSelectionOwner();
  SilentSelectionOwner(const SilentSelectionOwner&) = delete;
  SilentSelectionOwner& operator=(const SilentSelectionOwner&) = delete;

 private:
  Display* display_ = nullptr;
};

// A clipboard manager on DISPLAY: asked to save the clipboard (SAVE_TARGETS on CLIPBOARD_MANAGER), it
// copies the owner's UTF-8 text, takes the clipboard over and serves that text from then on.
class ClipboardManagerStandIn {
 public:
  ClipboardManagerStandIn();
  ~ClipboardManagerStandIn();
  ClipboardManagerStandIn(const ClipboardManagerStandIn&) = delete;
  ClipboardManagerStandIn& operator=(const ClipboardManagerStandIn&) = delete;

  // How many saves were asked for and answered, and the text saved last.
  int saves() const;
  std::string saved_text() const;

 private:
  void run();
  Display* display_ = nullptr;
  int stop_fds_[2] = {-1, -1};
  mutable std::mutex mutex_;
  int saves_ = 0;
  std::string text_;
  std::thread thread_;
};

// A panel along the screen's bottom edge that reserves `height` pixels there (a dock window with a
// strut), so the window manager's work area ends above it.
class BottomPanel {
 public:
  explicit BottomPanel(int height);
  ~BottomPanel();
  BottomPanel(const BottomPanel&) = delete;
  BottomPanel& operator=(const BottomPanel&) = delete;

  // The work area's bottom edge (screen pixels) once the window manager has taken the strut in.
  int work_area_bottom() const { return work_area_bottom_; }

 private:
  Display* display_ = nullptr;
  int work_area_bottom_ = 0;
};

// A session bus of the test's own (dbus-daemon on a socket in a temporary folder), ended with it.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The address for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  int pid_ = -1;
};

// Holds a well-known name on the bus and never answers a call made to it.
class SilentBusName {
 public:
  SilentBusName(const std::string& bus_address, const std::string& name);
  ~SilentBusName();
  SilentBusName(const SilentBusName&) = delete;
  SilentBusName& operator=(const SilentBusName&) = delete;

  // Calls that reached the name (and were left unanswered).
  int calls() const;

 private:
  GDBusConnection* connection_ = nullptr;
  unsigned filter_ = 0;
  std::shared_ptr<int> calls_;
  std::shared_ptr<std::mutex> mutex_;
};

// Reads single screen pixels quickly (one small request each), for following a few milliseconds of
// what the screen shows.
class ScreenPixel {
 public:
  ScreenPixel();
  ~ScreenPixel();
  ScreenPixel(const ScreenPixel&) = delete;
  ScreenPixel& operator=(const ScreenPixel&) = delete;

  // 0xRRGGBB at the point.
  std::uint32_t at(int x, int y);

 private:
  Display* display_ = nullptr;
};

}  // namespace qb::test
