#pragma once
// The desktop's top-level windows and other processes, as the launcher needs them to find, raise and
// close the game's window and to recognise the game's process.
//
// Windows: EnumWindows with IsWindowVisible and GW_OWNER, GetWindowThreadProcessId, IsIconic,
// ShowWindowAsync(SW_RESTORE), GetForegroundWindow, SetForegroundWindow, PostMessageW(WM_CLOSE),
// AllowSetForegroundWindow, and QueryFullProcessImageNameW for a process's image.
// Linux (X11 with an EWMH window manager): the manager's client list (_NET_CLIENT_LIST) in its
// order; a window is visible when it is mapped or iconified by the manager, ownerless without
// WM_TRANSIENT_FOR, and belongs to the process of its _NET_WM_PID; raising is a _NET_ACTIVE_WINDOW
// request to the manager, closing a _NET_CLOSE_WINDOW request; the image is /proc/PID/exe. Without a
// display (DISPLAY unset or unreachable) there are no windows and every request fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qb::platform {

using WindowHandle = std::uint64_t;

struct TopLevelWindow {
  WindowHandle handle = 0;
  std::uint32_t process_id = 0;  // 0 when the window does not say
  bool visible = false;
  bool has_owner = false;
};

// Every top-level window in the system's order.
std::vector<TopLevelWindow> top_level_windows();

bool is_window_minimized(WindowHandle window);
// Asks for the minimised window to be shown again; does not wait.
void restore_window(WindowHandle window);
std::optional<WindowHandle> foreground_window();
// Asks for the window to become the foreground window; true when it is.
bool set_foreground_window(WindowHandle window);
// Asks the window to close; true when the request was delivered.
bool post_close_to_window(WindowHandle window);
// Lets the process bring its own window to the foreground (Linux: nothing to do).
void allow_set_foreground_window(std::uint32_t process_id);

// The path of the program a running process executes; none when it cannot be read.
std::optional<std::filesystem::path> process_image_path(std::uint32_t process_id);

}  // namespace qb::platform

namespace qb::platform {

// The conventional name of a signal that ended a process ("SIGSEGV"), or its number as text.
std::string signal_name(int signal);

}  // namespace qb::platform
