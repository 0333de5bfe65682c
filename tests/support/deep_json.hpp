#pragma once
// JSON nested far deeper than any real document: the input that once ran the readers' callers out
// of stack.
#include <cstddef>
#include <string>

namespace qb::test {

// Arrays nested `depth` levels deep; 200 000 levels make a 400 KB document.
inline std::string nested_json_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace qb::test
