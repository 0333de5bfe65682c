#pragma once
// The two name tests of download temporaries, shared by the client housekeeping and the launcher's
// own leftover clean-up.
#include <string_view>

namespace qb::client_install {

// Exactly 16 characters, each "0"-"9" or "a"-"f".
bool is_download_temp_suffix(std::string_view text);

// The expected name, then ".download-" (the last one in the name), then one or more ASCII digits whose
// value is 1 to 4294967295 (leading zeros allowed, no sign).
bool parse_download_temp_name(std::string_view expected, std::string_view name);

}  // namespace qb::client_install
