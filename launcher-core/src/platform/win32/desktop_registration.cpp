// Win32 backend of the desktop registration: the uninstall key under HKEY_CURRENT_USER and shell links
// written through COM.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include "platform/desktop_registration.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "util/error.hpp"

namespace qb::platform {

namespace {

constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillbrook";
constexpr std::string_view kEntryLocation =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillbrook";

std::string win32_error(LSTATUS code) { return fmt::format("WIN32_ERROR({})", static_cast<long>(code)); }

std::string hresult_text(HRESULT hr) { return fmt::format("HRESULT(0x{:08X})", static_cast<unsigned long>(hr)); }

// The system's description of a COM failure.
std::string com_error_text(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return win32::error_text(HRESULT_CODE(hr));
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return hresult_text(hr);
  return win32::narrow(text);
}

Result<fs::path> known_folder_path(const KNOWNFOLDERID& id) {
  wchar_t* text = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text);
  if (FAILED(hr) || text == nullptr) {
    ::CoTaskMemFree(text);
    return fail(fmt::format("Не удалось найти системную папку: {}", com_error_text(hr)));
  }
  fs::path out(text);
  ::CoTaskMemFree(text);
  if (!is_absolute_path(out)) return fail(fmt::format("Некорректный системный путь: {}", path_display(out)));
  return out;
}

// Releases a COM interface on every path out.
template <class T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace

Result<fs::path> uninstall_entry_location() { return fs::path(win32::widen(kEntryLocation)); }

Result<UninstallEntry> UninstallEntry::open() {
  HKEY key = nullptr;
  const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    return fail(fmt::format("Не удалось зарегистрировать приложение в Windows: {}", win32_error(status)));
  }
  ::RegCloseKey(key);
  return UninstallEntry(fs::path(win32::widen(kEntryLocation)));
}

Result<void> UninstallEntry::set_string(std::string_view name, std::string_view text) {
  const auto failed = [](const std::string& e) {
    return fail(fmt::format("Не удалось записать сведения установки в Windows: {}", e));
  };
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return failed(win32_error(status));
  const std::wstring value_name = win32::widen(name);
  const std::wstring value = win32::widen(text);
  // REG_SZ: the text with its terminating zero, the stored size counting the zero.
  status = ::RegSetValueExW(key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return failed(win32_error(status));
  return {};
}

Result<fs::path> shortcut_path(ShortcutPlace place) {
  if (place == ShortcutPlace::Programs) {
    auto programs = known_folder_path(FOLDERID_Programs);
    if (!programs) return fail(std::move(programs.error()));
    return *programs / L"Quillbrook" / L"Quillbrook.lnk";
  }
  auto desktop = known_folder_path(FOLDERID_Desktop);
  if (!desktop) return fail(std::move(desktop.error()));
  return *desktop / L"Quillbrook.lnk";
}

// The uninstallation is offered by the uninstall entry in the system's settings, so `uninstaller`
// adds nothing to a shell link.
Result<void> write_shortcut(const fs::path& link, const ShortcutSpec& spec) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  if (ec) return fail(io_error_text(ec));
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(init)) return fail(fmt::format("Не удалось подготовить ярлык: {}", hresult_text(init)));
  auto result = [&]() -> Result<void> {
    ComRef<IShellLinkW> shell_link;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&shell_link.p));
    if (FAILED(hr)) return fail(com_error_text(hr));
    if (FAILED(hr = shell_link.p->SetPath(spec.target.c_str())) ||
        FAILED(hr = shell_link.p->SetWorkingDirectory(spec.working_folder.c_str())) ||
        FAILED(hr = shell_link.p->SetDescription(L"Запуск Quillbrook Launcher")) ||
        FAILED(hr = shell_link.p->SetIconLocation(spec.target.c_str(), 0))) {
      return fail(com_error_text(hr));
    }
    ComRef<IPersistFile> file;
    hr = shell_link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
    if (FAILED(hr)) return fail(com_error_text(hr));
    hr = file.p->Save(link.c_str(), TRUE);
    if (FAILED(hr)) return fail(com_error_text(hr));
    return {};
  }();
  ::CoUninitialize();
  return result;
}

void remove_registration() {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
  if (auto desktop = shortcut_path(ShortcutPlace::Desktop)) ::DeleteFileW(desktop->c_str());
  if (auto programs = shortcut_path(ShortcutPlace::Programs)) {
    ::DeleteFileW(programs->c_str());
    // The programs subfolder goes only when nothing else is left in it.
    ::RemoveDirectoryW(programs->parent_path().c_str());
  }
}

}  // namespace qb::platform
