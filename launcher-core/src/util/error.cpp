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
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, code);
}

std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error_text(ec.value());
  }
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace qb
