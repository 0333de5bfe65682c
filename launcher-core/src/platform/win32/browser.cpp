// Win32 backend of the browser opener: explorer.exe started with the URL, never waited for.
#include <windows.h>

#include "platform/browser.hpp"
#include "platform/platform.hpp"
#include "platform/win32/process.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

Result<void> open_browser(std::string_view url) {
  fs::path windows;
  if (auto root = environment_variable("SystemRoot"); root && !root->empty()) {
    windows = path_from_utf8(*root);
  } else {
    wchar_t folder[MAX_PATH];
    const UINT n = ::GetWindowsDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fail(win32::last_error_text());
    windows = fs::path(folder);
  }
  const fs::path explorer = windows / L"explorer.exe";
  std::wstring line = win32::command_line(explorer, {std::string(url)});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  auto started = win32::create_process(explorer, line, 0, nullptr, nullptr, startup, {});
  if (!started) return fail(std::move(started.error()));
  ::CloseHandle(started->hThread);
  ::CloseHandle(started->hProcess);
  return {};
}

}  // namespace qb::platform
