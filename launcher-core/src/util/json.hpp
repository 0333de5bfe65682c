#pragma once
// Helpers over nlohmann::json shared by the records, the manifests and every reader of JSON that
// comes from outside. Include only where JSON is used: the library header is large.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace qb {

// An object whose members are kept in ascending byte order of their keys (std::map), as the records
// require.
using SortedJson = nlohmann::json;

// The deepest nesting of arrays and objects that a document read from outside may have. Real
// documents (manifests, replies, answers, records) nest a handful of levels. The reader itself keeps
// its own stack, but copying, comparing and writing out a value recurse once per level, so a
// document nested a few hundred thousand levels deep would run the thread out of stack.
inline constexpr std::size_t kJsonDepthLimit = 128;

// One JSON document (white space around it allowed, nothing else after it) whose arrays and objects
// nest at most kJsonDepthLimit levels; or the reader's description of the first fault, ending in
// " at line {line} column {column}". A deeper document is refused at the bracket that goes too deep,
// before anything below it is read.
Result<nlohmann::json> read_json(std::string_view bytes);
Result<nlohmann::ordered_json> read_ordered_json(std::string_view bytes);

// Compact form: no spaces, no line breaks; UTF-8 written as is, invalid UTF-8 replaced by U+FFFD.
std::string json_compact(const nlohmann::json& value);

}  // namespace qb
