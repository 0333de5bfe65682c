// The settings field's address rule and its input filter: what the player types or pastes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interface/text_field.hpp"
#include "util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto address = qb::ui::normalize_server_address(text)) {
    // An accepted address is plain ASCII and stays the same when given again.
    for (const char c : *address) {
      if (static_cast<unsigned char>(c) >= 0x80) __builtin_trap();
    }
    if (qb::ui::normalize_server_address(*address) != address) __builtin_trap();
  }
  const auto filtered = qb::ui::filter_field_input(text, 64);
  if (!qb::is_valid_utf8(filtered) || qb::utf8_char_count(filtered) > 64) __builtin_trap();
  return 0;
}
