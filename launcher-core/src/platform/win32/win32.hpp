#pragma once
// Shared pieces of the Win32 backend: UTF-8 and UTF-16 texts, the system's error texts and an owned
// handle. Only the backend's own sources include this header (it brings windows.h).
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb::platform::win32 {

// UTF-16 from UTF-8; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view text);
// UTF-8 from UTF-16; none when the text holds an unpaired surrogate.
std::optional<std::string> narrow_exact(std::wstring_view text);
// UTF-8 from UTF-16; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// The system's text for a Win32 error code, " (os error N)" after it.
std::string error_text(DWORD code);
std::string last_error_text();

// The error codes that mean "nothing is there" for a path lookup.
inline bool is_not_found(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME || code == ERROR_INVALID_DRIVE;
}

// A path as the wide text every W call takes.
inline const wchar_t* wide(const std::filesystem::path& path) { return path.c_str(); }

// The path without separators at its end, unless they belong to its root ("C:\", "\\server\share\").
std::wstring without_trailing_separators(const std::filesystem::path& path);

// Closes the handle on every path out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// 100-nanosecond FILETIME ticks as nanoseconds.
inline std::int64_t filetime_nanos(const FILETIME& t) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<std::int64_t>(ticks) * 100;
}

// The OS handle of a handle value stored in an int field of a platform header. Windows keeps kernel
// handles within 32 bits so that 32- and 64-bit processes can share them: truncating and
// sign-extending them is safe.
inline int handle_to_int(HANDLE h) { return static_cast<int>(::HandleToLong(h)); }
inline HANDLE int_to_handle(int value) { return ::LongToHandle(value); }

inline HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
inline std::intptr_t from_handle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

}  // namespace qb::platform::win32
