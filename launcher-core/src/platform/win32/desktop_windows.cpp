// Win32 backend of the desktop windows: EnumWindows and the window calls of user32.
#include "platform/desktop_windows.hpp"

#include <windows.h>

#include <csignal>

#include "platform/win32/win32.hpp"

namespace qb::platform {

namespace {

HWND as_window(WindowHandle handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }
WindowHandle from_window(HWND window) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window)); }

BOOL CALLBACK collect(HWND window, LPARAM data) {
  auto* out = reinterpret_cast<std::vector<TopLevelWindow>*>(data);
  TopLevelWindow w;
  w.handle = from_window(window);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  w.process_id = process;
  w.visible = ::IsWindowVisible(window) != FALSE;
  w.has_owner = ::GetWindow(window, GW_OWNER) != nullptr;
  out->push_back(w);
  return TRUE;
}

}  // namespace

std::vector<TopLevelWindow> top_level_windows() {
  std::vector<TopLevelWindow> out;
  ::EnumWindows(collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

bool is_window_minimized(WindowHandle window) { return ::IsIconic(as_window(window)) != FALSE; }

void restore_window(WindowHandle window) { ::ShowWindowAsync(as_window(window), SW_RESTORE); }

std::optional<WindowHandle> foreground_window() {
  HWND window = ::GetForegroundWindow();
  if (window == nullptr) return std::nullopt;
  return from_window(window);
}

bool set_foreground_window(WindowHandle window) {
  ::SetForegroundWindow(as_window(window));
  return ::GetForegroundWindow() == as_window(window);
}

bool post_close_to_window(WindowHandle window) {
  return ::PostMessageW(as_window(window), WM_CLOSE, 0, 0) != FALSE;
}

void allow_set_foreground_window(std::uint32_t process_id) { ::AllowSetForegroundWindow(process_id); }

std::optional<std::filesystem::path> process_image_path(std::uint32_t process_id) {
  win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return std::nullopt;
  std::wstring text(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(text.size());
    if (::QueryFullProcessImageNameW(process.get(), 0, text.data(), &size)) {
      text.resize(size);
      return std::filesystem::path(text);
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    text.resize(text.size() * 4);
  }
  return std::nullopt;
}

// A Windows process ends with an exit code, never a signal; these are the C runtime's signal numbers.
std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    case SIGTERM: return "SIGTERM";
    case SIGABRT: return "SIGABRT";
    default: return std::to_string(signal);
  }
}

}  // namespace qb::platform
