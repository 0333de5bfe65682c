// Win32 backend: path rules.
#include <cwctype>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace qb::platform {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The path's components, its kind of root first: "\\?\" for a verbatim path (whose only separator is
// "\"), "\\" for a UNC path, "\" for a rooted one, and the drive ("C:", upper case) when it has one.
std::vector<std::wstring> components(const fs::path& p) {
  std::wstring text = p.native();
  std::vector<std::wstring> out;
  bool verbatim = false;
  if (text.starts_with(L"\\\\?\\")) {
    out.emplace_back(L"\\\\?\\");
    text.erase(0, 4);
    verbatim = true;
  } else if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    out.emplace_back(L"\\\\");
    text.erase(0, 2);
  }
  const auto separator = [&](wchar_t c) { return verbatim ? c == L'\\' : is_separator(c); };
  if (out.empty() && text.size() >= 2 && is_drive_letter(text[0]) && text[1] == L':') {
    out.emplace_back(std::wstring(1, static_cast<wchar_t>(std::towupper(text[0]))) + L":");
    text.erase(0, 2);
  }
  if (!text.empty() && separator(text[0])) out.emplace_back(L"\\");
  bool first = out.empty();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !separator(text[end])) ++end;
    std::wstring part = text.substr(start, end - start);
    if (!part.empty() && !(part == L"." && !first)) {
      out.push_back(std::move(part));
      first = false;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

bool is_absolute_path(const fs::path& path) {
  const std::wstring& text = path.native();
  if (text.size() >= 3 && is_drive_letter(text[0]) && text[1] == L':' && is_separator(text[2])) return true;
  // A UNC path and an extended-length one both begin with two separators.
  return text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2]);
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

}  // namespace qb::platform
