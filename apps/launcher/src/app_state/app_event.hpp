#pragma once
// The window's user event: what other threads post to the window's event loop.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "events/commands.hpp"
#include "util/result.hpp"

namespace qb::shell {

// A second launcher asked this one to come forward.
struct ActivateWindow {};

enum class TrayEvent : std::uint8_t { TrayToggle, TrayMenu, TrayExit, TaskbarRestarted };

// The whole game log read for the clipboard, or the error text of the read; `cut` when the log was
// longer than the copy takes and only its end was read.
struct GameLogCopied {
  Result<std::string> text;
  bool cut = false;
};

// The file manager could not be asked to show a folder after all, found out once the request was
// under way: the error text, and the diagnostics report whose folder it was (none: the game folder).
struct FolderNotShown {
  std::optional<std::filesystem::path> report;
  std::string text;
};

// A core event (each CoreEvent kind, in its order), an instance activation, a tray event, the result
// of the log copy or a late failure to show a folder.
using AppEvent = std::variant<core::CoreEvent, ActivateWindow, TrayEvent, GameLogCopied, FolderNotShown>;

// Posts events to the window's loop from any thread; false once the loop has ended (the event is
// dropped).
class AppEventProxy {
 public:
  virtual ~AppEventProxy() = default;
  virtual bool post(AppEvent event) = 0;
};

}  // namespace qb::shell
