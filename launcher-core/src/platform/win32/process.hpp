#pragma once
// Process helpers shared by the Win32 backend's sources.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace qb::platform::win32 {

// One argument as CommandLineToArgvW and the C runtime read it back.
void append_argument(std::wstring& command_line, std::wstring_view argument);

// The command line of a program and its arguments.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Starts a process whose only inherited handles are `inherit` (every one of them inheritable). The
// caller owns the handles in `info`.
Result<PROCESS_INFORMATION> create_process(const std::filesystem::path& program, std::wstring& command_line,
                                           DWORD flags, const wchar_t* environment, const wchar_t* folder,
                                           STARTUPINFOW startup, const std::vector<HANDLE>& inherit);

}  // namespace qb::platform::win32
