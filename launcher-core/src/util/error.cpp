#include "util/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qb {

std::string error_with_context(std::string_view label, std::string_view text) {
  std::string out;
  out.reserve(label.size() + 2 + text.size());
  out.append(label).append(": ").append(text);
  return out;
}

std::string os_error_text(int code) {
  // The C library's thread-safe text for the error number (strerror_r where there is one).
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error_text(ec.value());
  }
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace qb
