#include "util/json.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace qb {

namespace {

std::size_t parse_count(std::string_view text) {
  std::size_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The position of a byte offset counted from the text: lines from 1, columns from 1 within the line.
std::string position_suffix(std::string_view bytes, std::size_t byte_offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  const std::size_t end = std::min(byte_offset, bytes.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (bytes[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, std::max<std::size_t>(column, 1));
}

// nlohmann's texts start with "[json.exception.kind.N] "; the player gets the description alone.
std::string_view strip_exception_id(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return what;
}

// The reader's fault as "description at line L column C".
std::string describe_fault(std::string_view bytes, const nlohmann::json::exception& fault) {
  std::string_view what = strip_exception_id(fault.what());
  const auto* parse_error = dynamic_cast<const nlohmann::json::parse_error*>(&fault);
  if (parse_error == nullptr) {
    // A number beyond the range of a double: the reader reports no position of its own.
    return utf8_lossy(what) + position_suffix(bytes, bytes.size());
  }
  // "parse error at line L, column C: description" becomes "description at line L column C".
  constexpr std::string_view kAt = "parse error at line ";
  if (what.starts_with(kAt)) {
    const std::string_view rest = what.substr(kAt.size());
    const auto comma = rest.find(", column ");
    const auto colon = rest.find(": ");
    if (comma != std::string_view::npos && colon != std::string_view::npos && comma < colon) {
      const std::size_t line = parse_count(rest.substr(0, comma));
      const std::size_t column = parse_count(rest.substr(comma + 9, colon - comma - 9));
      return fmt::format("{} at line {} column {}", utf8_lossy(rest.substr(colon + 2)), line, column);
    }
  }
  if (what.starts_with("parse error: ")) what.remove_prefix(13);
  return utf8_lossy(what) + position_suffix(bytes, parse_error->byte);
}

// The offset of the first opening bracket that goes deeper than the limit. Only called once the
// reader has stopped there, so everything before it is well-formed JSON and a scan for brackets
// outside strings finds the same one.
std::size_t too_deep_offset(std::string_view bytes) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonDepthLimit) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return bytes.size();
}

// Builds the document from the reader's events, as the library's own builder does, and stops the
// reader at the first array or object that would go deeper than the limit. The reader keeps no
// recursion of its own, so a refused document costs no stack either.
template <class Json>
class DepthLimitedBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  DepthLimitedBuilder(Json& root, std::string_view bytes) : root_(root), bytes_(bytes) {}

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return place(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return place(Json(value)); }
  bool string(string_t& value) { return place(Json(std::move(value))); }
  bool binary(binary_t& value) { return place(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& name) {
    // A repeated key takes the later value, as the library's builder does.
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& fault) {
    fault_ = describe_fault(bytes_, fault);
    return false;
  }

  // Why the reader stopped; only after it failed.
  [[nodiscard]] std::string fault() const {
    if (fault_) return *fault_;
    return fmt::format("nesting deeper than {} levels{}", kJsonDepthLimit,
                       position_suffix(bytes_, too_deep_offset(bytes_) + 1));
  }

 private:
  // Puts a value where the document stands: the root, the next array element or the member whose
  // key came last. A parent only grows after its open child has closed, so the pointers stay valid.
  Json* put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool place(Json value) {
    put(std::move(value));
    return true;
  }
  bool open(Json value) {
    if (open_.size() >= kJsonDepthLimit) return false;
    open_.push_back(put(std::move(value)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::string_view bytes_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  std::optional<std::string> fault_;
};

template <class Json>
Result<Json> read_limited(std::string_view bytes) {
  Json root;
  DepthLimitedBuilder<Json> builder(root, bytes);
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder)) return fail(builder.fault());
  return root;
}

}  // namespace

Result<nlohmann::json> read_json(std::string_view bytes) { return read_limited<nlohmann::json>(bytes); }

Result<nlohmann::ordered_json> read_ordered_json(std::string_view bytes) {
  return read_limited<nlohmann::ordered_json>(bytes);
}

std::string json_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qb
