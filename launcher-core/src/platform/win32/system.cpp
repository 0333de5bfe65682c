// Win32 backend: environment, well-known folders and system information.
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

using win32::narrow;
using win32::widen;

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring key = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);
  }
}

namespace {

std::optional<fs::path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* text = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text);
  std::optional<fs::path> out;
  if (SUCCEEDED(hr) && text != nullptr) out = fs::path(text);
  ::CoTaskMemFree(text);
  return out;
}

}  // namespace

std::optional<fs::path> environment_folder(std::string_view name) {
  if (auto v = environment_variable(name)) return path_from_utf8(*v);
  // Without the variable, the known folder it normally names.
  if (name == "LOCALAPPDATA") return known_folder(FOLDERID_LocalAppData);
  if (name == "USERPROFILE") return known_folder(FOLDERID_Profile);
  return std::nullopt;
}

std::optional<fs::path> executable_path() {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, text.data(), static_cast<DWORD>(text.size()));
    if (n == 0) return std::nullopt;
    if (n < text.size()) {
      text.resize(n);
      return fs::path(text);
    }
    text.resize(text.size() * 2);
  }
}

std::optional<fs::path> current_folder() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  if (ec) return std::nullopt;
  return p;
}

fs::path temp_folder() {
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  if (!ec) return p;
  if (auto local = environment_folder("LOCALAPPDATA")) return *local / "Temp";
  return fs::path(L"C:\\Windows\\Temp");
}

std::optional<MemoryStatus> memory_status() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
}

Result<std::uint64_t> free_disk_space(const fs::path& path) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return fail(win32::last_error_text());
  return static_cast<std::uint64_t>(available.QuadPart);
}

std::optional<OsVersion> os_version() {
  // GetVersionExW answers with the version the program's manifest names; the system's own numbers
  // come from ntdll.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    if (auto get = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))) {
      OSVERSIONINFOW info{};
      info.dwOSVersionInfoSize = sizeof info;
      if (get(&info) == 0) return OsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
    }
  }
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExW(&info)) return std::nullopt;
#pragma GCC diagnostic pop
  return OsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

OsDescription os_description() {
  OsDescription d{"windows", "x86_64", "Сборка Windows"};
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: d.architecture = "x86_64"; break;
    case PROCESSOR_ARCHITECTURE_ARM64: d.architecture = "aarch64"; break;
    case PROCESSOR_ARCHITECTURE_INTEL: d.architecture = "x86"; break;
    default: break;
  }
  return d;
}

std::optional<std::string> processor_identifier() { return environment_variable("PROCESSOR_IDENTIFIER"); }

std::optional<std::string> logical_processor_count() {
  if (auto v = environment_variable("NUMBER_OF_PROCESSORS")) return v;
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  if (info.dwNumberOfProcessors == 0) return std::nullopt;
  return std::to_string(info.dwNumberOfProcessors);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

namespace {

DWORD WINAPI end_after(void* seconds) {
  ::Sleep(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(seconds)) * 1000);
  // The exit code of abort().
  ::TerminateProcess(::GetCurrentProcess(), 3);
  return 0;
}

}  // namespace

std::vector<int> fatal_fault_signals() { return {SIGSEGV, SIGFPE, SIGILL, SIGABRT}; }

void end_process_after(unsigned seconds) {
  // A thread of its own: no lock of the C or C++ runtime is taken on the way.
  HANDLE thread = ::CreateThread(nullptr, 0, end_after, reinterpret_cast<void*>(static_cast<std::uintptr_t>(seconds)),
                                 0, nullptr);
  if (thread != nullptr) ::CloseHandle(thread);
}

void fill_random(void* buffer, std::size_t size) {
  // ProcessPrng (bcryptprimitives) is the system's own generator; where that library lacks it,
  // BCryptGenRandom with the system's preferred generator.
  using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);
  static const ProcessPrngFn process_prng = [] {
    HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFn{};
    return reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
  }();
  auto* p = static_cast<unsigned char*>(buffer);
  if (process_prng != nullptr && process_prng(p, size)) return;
  while (size > 0) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) std::abort();
    p += chunk;
    size -= chunk;
  }
}

}  // namespace qb::platform
