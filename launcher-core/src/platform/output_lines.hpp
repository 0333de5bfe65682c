#pragma once
// The line rule of a child's standard output, shared by both backends' blocking and asynchronous
// readers: a line is the bytes before a line feed, with one carriage return before it removed; the
// bytes after the last line feed count as a line once the output has ended.
#include <optional>
#include <string>

namespace qb::platform {

// Takes the next whole line out of `buffer`; none when it holds no whole line yet (or, once `ended`,
// nothing at all).
inline std::optional<std::string> take_output_line(std::string& buffer, bool ended) {
  const auto lf = buffer.find('\n');
  if (lf == std::string::npos && !(ended && !buffer.empty())) return std::nullopt;
  const std::size_t end = lf == std::string::npos ? buffer.size() : lf;
  std::string line = buffer.substr(0, end);
  buffer.erase(0, lf == std::string::npos ? end : end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace qb::platform
