// Win32 backend of the uninstallation's two processes. The copy inherits a handle on the first process
// and learns its value from QUILLBROOK_STARTER_HANDLE; unlike an id, that handle can name no other
// process even once the first one's id is reused.
#include <windows.h>

#include <charconv>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/uninstall_process.hpp"
#include "platform/win32/process.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace {

constexpr std::string_view kStarterVariable = "QUILLBROOK_STARTER_HANDLE";

}  // namespace

Result<fs::path> copy_running_executable(std::string_view name) {
  auto own = executable_path();
  if (!own) return fail(win32::last_error_text());
  const fs::path target = temp_folder() / path_from_utf8(name);
  // An earlier copy (or a link) under the name goes first; the new file is made only where nothing stands.
  if (!::DeleteFileW(target.c_str()) && !win32::is_not_found(::GetLastError())) return fail(win32::last_error_text());
  if (!::CopyFileExW(own->c_str(), target.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
    return fail(win32::last_error_text());
  }
  return target;
}

Result<void> start_detached_watching_this_process(const fs::path& program, const std::vector<std::string>& arguments) {
  HANDLE self = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
    return fail(win32::last_error_text());
  }
  win32::Handle starter(self);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  win32::Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                          OPEN_EXISTING, 0, nullptr));
  if (!null_device) return fail(win32::last_error_text());

  ProcessEnvironment environment = ProcessEnvironment::inherited();
  environment.set(kStarterVariable, std::to_string(reinterpret_cast<std::uintptr_t>(self)));
  std::wstring block;
  for (const auto& [key, value] : environment.entries()) {
    block += win32::widen(key + "=" + value);
    block += L'\0';
  }
  block += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device.get();
  std::wstring line = win32::command_line(program, arguments);
  const std::vector<HANDLE> inherit{null_device.get(), starter.get()};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  // Out of the launcher's job where that job allows it, so that closing the job cannot end the copy.
  auto started = win32::create_process(program, line, flags | CREATE_BREAKAWAY_FROM_JOB, block.c_str(), nullptr,
                                       startup, inherit);
  if (!started) started = win32::create_process(program, line, flags, block.c_str(), nullptr, startup, inherit);
  if (!started) return fail(std::move(started.error()));
  ::CloseHandle(started->hThread);
  ::CloseHandle(started->hProcess);
  return {};
}

bool wait_for_starting_process(std::uint32_t process_id) {
  const auto text = environment_variable(kStarterVariable);
  if (!text) return false;
  std::uintptr_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value == 0) return false;
  HANDLE starter = reinterpret_cast<HANDLE>(value);
  if (::GetProcessId(starter) != process_id) return false;
  const bool ended = ::WaitForSingleObject(starter, INFINITE) == WAIT_OBJECT_0;
  ::CloseHandle(starter);
  ::SetEnvironmentVariableW(L"QUILLBROOK_STARTER_HANDLE", nullptr);
  return ended;
}

void remove_own_executable() {
  // A running image cannot be deleted: the system removes it at the next restart.
  if (auto own = executable_path()) ::MoveFileExW(own->c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace qb::platform
