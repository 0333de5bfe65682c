#pragma once
#include <string>
#include <string_view>
#include <system_error>

namespace qb {

// "label: text", the form in which a lower-level failure reaches the player under a context label.
std::string error_with_context(std::string_view label, std::string_view text);

// The system's text for an OS error code followed by " (os error N)".
std::string os_error_text(int code);

// The same for an error code from the standard library (its value is the OS code on this platform).
std::string io_error_text(const std::error_code& ec);

// The text of the calling thread's last OS error (errno).
std::string last_os_error_text();

}  // namespace qb
