/*
 * Wraps a loopback HTTPS server whose handler is swapped to script the next answers. answer builds
 * a DNS JSON body and passes it to reply, which installs the handler; queries reads the server's
 * recorded requests back as name, type and headers.
 */
#include "support/doh_stand_in.hpp"

#include <nlohmann/json.hpp>

namespace qb::test {

namespace {

// Gives the first match as sent, without percent-decoding: "name=a.test&type=1" with key "type"
// gives "1". A missing key and a key without "=" both give an empty string.
std::string query_value(const std::string& query, const std::string& key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    const auto end = std::min(query.find('&', pos), query.size());
    const auto pair = query.substr(pos, end - pos);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

}  // namespace

// Until a test scripts something, each query gets Status 2, the DNS code for a server failure.
DohStandIn::DohStandIn(const standin::TestCa& ca)
    : server_(standin::ServerOptions{.ca = &ca}, [](const standin::RecordedRequest&) {
        return standin::ScriptedReply::json(200, R"({"Status":2})");
      }) {}

std::string DohStandIn::answer_json(const std::string& name,
                                    const std::vector<std::pair<std::string, std::int64_t>>& records) {
  nlohmann::json answer = nlohmann::json::array();
  for (const auto& [address, ttl] : records) {
    // Type 1 is an A record; the name gets the root dot, so "a.test" becomes "a.test.".
    answer.push_back({{"name", name + "."}, {"type", 1}, {"TTL", ttl}, {"data", address}});
  }
  nlohmann::json body = {{"Status", 0}, {"Question", {{{"name", name + "."}, {"type", 1}}}}, {"Answer", answer}};
  return body.dump();
}

void DohStandIn::answer(const std::string& name, const std::vector<std::pair<std::string, std::int64_t>>& records) {
  reply(standin::ScriptedReply::json(200, answer_json(name, records)));
}

void DohStandIn::reply(standin::ScriptedReply reply) {
  // The handler owns a copy of the reply and repeats it until the next call replaces it.
  server_.set_handler([reply](const standin::RecordedRequest&) { return reply; });
}

std::string DohStandIn::authority() const { return "127.0.0.1:" + std::to_string(server_.port()); }

std::vector<DohQuery> DohStandIn::queries() const {
  std::vector<DohQuery> out;
  for (const auto& request : server_.requests()) {
    out.push_back(DohQuery{query_value(request.query(), "name"), query_value(request.query(), "type"),
                           request.header("accept").value_or(""), request.path(), request.query()});
  }
  return out;
}

}  // namespace qb::test
