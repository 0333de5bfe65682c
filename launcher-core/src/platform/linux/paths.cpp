// Linux backend: path rules.
#include <vector>

#include "platform/platform.hpp"

namespace qb::platform {

// Tests, passes on and compares paths by their text alone, without touching the disk; the
// comparison splits both into components.
bool is_absolute_path(const fs::path& path) { return path.is_absolute(); }

std::string path_argument(const fs::path& path) { return path.native(); }

namespace {
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  bool first = true;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty()) continue;  // trailing separator
    // "a/./b" equals "a/b", but a leading "." stays, so "./a" differs from "a".
    if (s == "." && !first) continue;
    out.push_back(s);
    first = false;
  }
  return out;
}
}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

}  // namespace qb::platform
