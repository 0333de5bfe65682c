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
  const auto kind = platform::entry_kind_no_follow(path);
  return kind && *kind == platform::EntryKind::File;
}

Result<void> refuse_links_on_the_way(const fs::path& path) {
  fs::path current = path;
  for (;;) {
    // An ancestor link that only the system could have placed (a /home that is a link) is part of
    // the machine, not of the player's data: it is accepted. The path itself never is a link.
    if (auto checked = ensure_not_link(current);
        !checked && (current == path || !platform::is_system_placed_link(current))) {
      return fail(std::move(checked.error()));
    }
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return {};
    current = std::move(parent);
  }
}

bool no_link_on_the_way(const fs::path& path) { return refuse_links_on_the_way(path).has_value(); }

}  // namespace qb::storage
