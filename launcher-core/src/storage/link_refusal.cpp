#include "storage/link_refusal.hpp"

#include "platform/platform.hpp"

namespace qb::storage {

std::string link_refusal_text(const fs::path& path) {
  return "папка или файл является ссылкой: " + platform::path_display(path);
}

Result<bool> ensure_not_link(const fs::path& path) {
  auto kind = platform::entry_kind_no_follow(path);
  if (!kind) return fail(std::move(kind.error()));
  switch (*kind) {
    case platform::EntryKind::Missing: return false;
    case platform::EntryKind::Link: return fail(link_refusal_text(path));
    default: return true;
  }
}

bool is_plain_file(const fs::path& path) {
  const auto kind = platform::entry_kind_following(path);
  if (!kind || *kind == platform::EntryKind::Missing || *kind == platform::EntryKind::Folder ||
      *kind == platform::EntryKind::Link) {
    return false;
  }
  return ensure_not_link(path).has_value();
}

bool no_link_on_the_way(const fs::path& path) {
  fs::path current = path;
  for (;;) {
    if (!ensure_not_link(current)) return false;
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return true;
    current = std::move(parent);
  }
}

}  // namespace qb::storage
