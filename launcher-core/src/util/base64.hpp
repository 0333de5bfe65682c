#pragma once
// Base64 of RFC 4648. The decoder is strict: standard alphabet, canonical padding, zero unused bits,
// nothing else accepted. Its failure texts are fixed; signed envelopes show them to the player.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qb {

// Strict decoder. Failures: "Invalid symbol {byte}, offset {index}.", "Invalid input length: {count}",
// "Invalid last symbol {byte}, offset {index}.", "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);

// URL-safe alphabet ("-", "_") without padding.
std::string base64url_encode_unpadded(std::string_view bytes);

}  // namespace qb
