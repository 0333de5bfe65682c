#pragma once
// Helpers over nlohmann::json shared by the records and the manifests. Include only where JSON is used:
// the library header is large.
#include <string>

#include <nlohmann/json.hpp>

namespace qb {

// An object whose members are kept in ascending byte order of their keys (std::map), as the records
// require.
using SortedJson = nlohmann::json;

// Compact form: no spaces, no line breaks; UTF-8 written as is, invalid UTF-8 replaced by U+FFFD.
std::string json_compact(const nlohmann::json& value);

}  // namespace qb
