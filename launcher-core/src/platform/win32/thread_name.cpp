#include "platform/thread_name.hpp"

#include <windows.h>

#include "platform/win32/win32.hpp"

namespace qb::platform {

// Windows keeps a thread's whole description.
std::string cut_thread_name(std::string_view name) { return std::string(name); }

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; looked up so that older systems still start.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set == nullptr) return;
  const std::wstring text = win32::widen(name);
  set(::GetCurrentThread(), text.c_str());
}

}  // namespace qb::platform
