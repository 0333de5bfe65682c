// Judging single records of a DNS-over-HTTPS answer.
#include <gtest/gtest.h>

#include "dns/doh_answer.hpp"

namespace {

using nlohmann::json;

// Runs a table of single JSON records through read_doh_answer with a fixed host and checks which
// are dropped and what comes out of the rest. A fault in the name, type or data rejects the
// record, while an unusable TTL only turns into 0.
TEST(ReadDohAnswer, JudgesEachElement) {
  const std::string host = "quillbrook.test";
  struct Case {
    const char* name;
    json element;
    // Holds the expected verdict as well as the value: with no address the record must be
    // rejected, and ttl is then not looked at.
    std::optional<std::string> address;  // none: rejected
    std::uint64_t ttl = 0;
  };
  // A braced list of string-keyed pairs becomes a JSON object, so a row reads as one record.
  // Several TTL values are unusable, and -5, 2.5 and "30" come out as 0 with the address kept. The
  // huge value 1 << 40 passes through whole, so the reader sets no upper limit on it.
  const Case cases[] = {
      {"plain A record", {{"name", "quillbrook.test."}, {"type", 1}, {"TTL", 300}, {"data", "10.1.2.3"}}, "10.1.2.3", 300},
      {"upper case, two trailing dots", {{"name", "QUILLBROOK.TEST.."}, {"type", 1}, {"TTL", 5}, {"data", "1.2.3.4"}},
       "1.2.3.4", 5},
      {"no trailing dot", {{"name", "quillbrook.test"}, {"type", 1}, {"TTL", 5}, {"data", "1.2.3.4"}}, "1.2.3.4", 5},
      {"name of dots only", {{"name", "..."}, {"type", 1}, {"TTL", 5}, {"data", "1.2.3.4"}}, std::nullopt},
      {"another name", {{"name", "other.test."}, {"type", 1}, {"TTL", 5}, {"data", "1.2.3.4"}}, std::nullopt},
      {"name not a text", {{"name", 7}, {"type", 1}, {"data", "1.2.3.4"}}, std::nullopt},
      {"alias record", {{"name", "quillbrook.test."}, {"type", 5}, {"TTL", 5}, {"data", "cdn.test."}}, std::nullopt},
      {"type as text", {{"name", "quillbrook.test."}, {"type", "1"}, {"data", "1.2.3.4"}}, std::nullopt},
      {"type fractional", {{"name", "quillbrook.test."}, {"type", 1.0}, {"data", "1.2.3.4"}}, std::nullopt},
      {"not an object", json::array({1, 2}), std::nullopt},
      {"leading zero", {{"name", "quillbrook.test."}, {"type", 1}, {"data", "10.01.2.3"}}, std::nullopt},
      {"zero part is fine", {{"name", "quillbrook.test."}, {"type", 1}, {"data", "10.0.2.3"}}, "10.0.2.3", 0},
      {"space before", {{"name", "quillbrook.test."}, {"type", 1}, {"data", " 1.2.3.4"}}, std::nullopt},
      {"IPv6 data", {{"name", "quillbrook.test."}, {"type", 1}, {"data", "::1"}}, std::nullopt},
      {"part above 255", {{"name", "quillbrook.test."}, {"type", 1}, {"data", "1.2.3.256"}}, std::nullopt},
      {"three parts", {{"name", "quillbrook.test."}, {"type", 1}, {"data", "1.2.3"}}, std::nullopt},
      {"trailing dot in data", {{"name", "quillbrook.test."}, {"type", 1}, {"data", "1.2.3.4."}}, std::nullopt},
      {"longer than 15", {{"name", "quillbrook.test."}, {"type", 1}, {"data", "100.100.100.1000"}}, std::nullopt},
      {"data missing", {{"name", "quillbrook.test."}, {"type", 1}}, std::nullopt},
      {"TTL missing", {{"name", "quillbrook.test."}, {"type", 1}, {"data", "1.2.3.4"}}, "1.2.3.4", 0},
      {"TTL negative", {{"name", "quillbrook.test."}, {"type", 1}, {"TTL", -5}, {"data", "1.2.3.4"}}, "1.2.3.4", 0},
      {"TTL fractional", {{"name", "quillbrook.test."}, {"type", 1}, {"TTL", 2.5}, {"data", "1.2.3.4"}}, "1.2.3.4", 0},
      {"TTL text", {{"name", "quillbrook.test."}, {"type", 1}, {"TTL", "30"}, {"data", "1.2.3.4"}}, "1.2.3.4", 0},
      {"TTL huge", {{"name", "quillbrook.test."}, {"type", 1}, {"TTL", 1ull << 40}, {"data", "1.2.3.4"}}, "1.2.3.4",
       1ull << 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = qb::dns::read_doh_answer(c.element, host);
    // Rejected rows end here, because the checks below dereference the result.
    if (!c.address) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // ASSERT rather than EXPECT: it leaves the test before an empty optional is dereferenced.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->address.address.to_string(), *c.address);
    // An A record carries no port, so the reader leaves it at 0 for the caller to fill in.
    EXPECT_EQ(got->address.port, 0);
    EXPECT_EQ(got->ttl, c.ttl);
  }
}

// Leaves out the host argument, so the name is compared with the built-in one. The record is made
// from that same constant, which keeps the test valid for whatever host is built in. The added dot
// must be stripped for the names to match, and the absent TTL must not cause a rejection.
TEST(ReadDohAnswer, UsesTheBuiltInProjectHostByDefault) {
  const json element = {{"name", std::string(qb::build::project_host) + "."}, {"type", 1}, {"data", "1.2.3.4"}};
  EXPECT_TRUE(qb::dns::read_doh_answer(element).has_value());
}

}  // namespace
