#pragma once
// Opening the player's web browser at a URL.
//
// Windows: explorer.exe started with the URL as its one argument. Linux: the BROWSER convention first
// (when set and not empty: its first colon-separated entry, split into words, every "%s" replaced by
// the URL, or the URL appended as the last argument when there is none), else "xdg-open URL". The
// program is started directly (never through a shell), the launcher does not wait for it, and no child
// is left unreaped: the browser runs as a grandchild whose parent has already been reaped.
#include <string_view>

#include "util/result.hpp"

namespace qb::platform {

// Starts the browser; failure (the system's text) when the program cannot be started.
Result<void> open_browser(std::string_view url);

}  // namespace qb::platform
