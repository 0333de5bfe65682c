#pragma once
// The system's error model: an operation gives its value or one Russian text for the player.
#include <expected>
#include <string>
#include <utility>

namespace qb {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failing side of a Result.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace qb
