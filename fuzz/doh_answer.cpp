// One DNS-over-HTTPS answer: the JSON body of a public resolver, record by record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json.hpp"

#include "dns/doh_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto read = qb::read_json(bytes);
  // Input that is not JSON is tried as a bare dotted address instead, so such bytes still reach a
  // parser.
  if (!read) {
    (void)qb::dns::parse_dotted_ipv4(bytes);
    return 0;
  }
  const auto& json = *read;
  const auto answers = json.is_object() ? json.find("Answer") : json.end();
  // {"Answer":[1,{}]} is read in two rounds, one per element; {"Answer":5} or a bare [1] goes
  // whole to the record reader, so an input can also be one record without its wrapper.
  if (json.is_object() && answers != json.end() && answers->is_array()) {
    for (const auto& element : *answers) {
      (void)qb::dns::read_doh_answer(element, "quillbrook.test");
      (void)qb::dns::parse_doh_answer_data(element);
    }
  } else {
    (void)qb::dns::read_doh_answer(json, "quillbrook.test");
  }
  return 0;
}
