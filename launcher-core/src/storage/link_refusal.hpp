#pragma once
// Every file operation on player data checks first that the path itself is not a link, so that a link
// placed in the player's folders never leads a copy, clean-up or delete outside them.
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace qb::storage {

namespace fs = std::filesystem;

// "папка или файл является ссылкой: {path}"
std::string link_refusal_text(const fs::path& path);

// true: exists and is no link; false: not found; failure: a link (the refusal text) or any other
// failure to read the path's own attributes, unchanged.
Result<bool> ensure_not_link(const fs::path& path);

// A plain file: a regular file, and the path is not a link (a named pipe, socket or device is none).
bool is_plain_file(const fs::path& path);

// The path and every ancestor up to the root pass ensure_not_link (missing ones pass); an ancestor
// that is a link passes only when the system placed it (platform::is_system_placed_link). The failure
// is the first refusal or error of ensure_not_link, nearest first.
Result<void> refuse_links_on_the_way(const fs::path& path);
bool no_link_on_the_way(const fs::path& path);

}  // namespace qb::storage
