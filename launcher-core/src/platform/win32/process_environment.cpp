// Win32 backend of the child environment: names compare without regard to case, as Windows keeps them.
#include <windows.h>

#include <algorithm>

#include "platform/process.hpp"
#include "platform/win32/win32.hpp"

namespace qb::platform {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

ProcessEnvironment ProcessEnvironment::inherited() {
  ProcessEnvironment env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::string text = win32::narrow(entry);
    const auto eq = text.find('=');
    // "=C:=C:\folder" entries keep each drive's current folder for the command interpreter.
    if (eq == std::string::npos || eq == 0) continue;
    env.set(std::string_view(text).substr(0, eq), std::string_view(text).substr(eq + 1));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

void ProcessEnvironment::set(std::string_view name, std::string_view value) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return same_name(e.first, name); });
  if (it != entries_.end()) {
    it->second = std::string(value);
  } else {
    entries_.emplace_back(std::string(name), std::string(value));
  }
}

void ProcessEnvironment::remove(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return same_name(e.first, name); });
}

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return same_name(e.first, name); });
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace qb::platform
