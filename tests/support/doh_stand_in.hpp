#pragma once
// The DNS-over-HTTPS resolver stand-in: an HTTPS server speaking the JSON interface on "/dns-query"
// (GET with "name" and "type"), answering from a script: records, statuses, delays, bodies that are
// not JSON. Every query is recorded.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tls/loopback_server.hpp"

namespace qb::test {

struct DohQuery {
  std::string name;
  std::string type;
  std::string accept;
  std::string path;
  std::string query;  // as sent
};

class DohStandIn {
 public:
  explicit DohStandIn(const standin::TestCa& ca);

  // Answers every query with Status 0 and these A records (address, TTL) for `name`.
  void answer(const std::string& name, const std::vector<std::pair<std::string, std::int64_t>>& records);
  // Answers every query with this reply.
  void reply(standin::ScriptedReply reply);

  // The authority to configure as a resolver address: "127.0.0.1:port".
  std::string authority() const;
  std::vector<DohQuery> queries() const;
  standin::LoopbackServer& server() { return server_; }

  static std::string answer_json(const std::string& name, const std::vector<std::pair<std::string, std::int64_t>>& records);

 private:
  standin::LoopbackServer server_;
};

}  // namespace qb::test
