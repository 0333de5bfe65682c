#include "support/accounts_stand_in.hpp"

namespace qb::test {

AccountsStandIn::AccountsStandIn(const standin::TestCa& ca, std::vector<std::string> names, std::string bind_address)
    : server_(standin::ServerOptions{.ca = &ca, .names = std::move(names), .bind_address = std::move(bind_address)},
              [this](const standin::RecordedRequest& request) { return answer(request); }) {}

void AccountsStandIn::script(const std::string& endpoint, std::vector<standin::ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  endpoints_[endpoint] = Endpoint{std::move(replies), 0, nullptr};
}

void AccountsStandIn::on(const std::string& endpoint, standin::Handler handler) {
  std::lock_guard lock(mutex_);
  endpoints_[endpoint] = Endpoint{{}, 0, std::move(handler)};
}

standin::ScriptedReply AccountsStandIn::answer(const standin::RecordedRequest& request) {
  standin::Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto found = endpoints_.find(request.path().substr(1));
    if (found == endpoints_.end() || (found->second.replies.empty() && !found->second.handler)) {
      return standin::ScriptedReply::json(404, R"({"error":"not_found"})");
    }
    auto& endpoint = found->second;
    if (!endpoint.handler) {
      const std::size_t index = std::min(endpoint.used, endpoint.replies.size() - 1);
      ++endpoint.used;
      return endpoint.replies[index];
    }
    handler = endpoint.handler;
  }
  return handler(request);
}

std::vector<standin::RecordedRequest> AccountsStandIn::requests_to(const std::string& endpoint) const {
  std::vector<standin::RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (request.path() == "/" + endpoint) out.push_back(std::move(request));
  }
  return out;
}

std::string AccountsStandIn::base_url(const std::string& host) const { return server_.origin_for(host) + "/"; }

}  // namespace qb::test
