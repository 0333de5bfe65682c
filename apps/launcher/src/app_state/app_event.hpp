#pragma once
// The window's user event: what other threads post to the window's event loop.
#include <cstdint>
#include <string>
#include <variant>

#include "events/commands.hpp"
#include "util/result.hpp"

namespace qb::shell {

// A second launcher asked this one to come forward.
struct ActivateWindow {};

enum class TrayEvent : std::uint8_t { TrayToggle, TrayMenu, TrayExit, TaskbarRestarted };

// The whole game log read for the clipboard, or the error text of the read.
struct GameLogCopied {
  Result<std::string> text;
};

// A core event (each CoreEvent kind, in its order), an instance activation, a tray event or the
// result of the log copy.
using AppEvent = std::variant<core::CoreEvent, ActivateWindow, TrayEvent, GameLogCopied>;

// Posts events to the window's loop from any thread; false once the loop has ended (the event is
// dropped).
class AppEventProxy {
 public:
  virtual ~AppEventProxy() = default;
  virtual bool post(AppEvent event) = 0;
};

}  // namespace qb::shell
