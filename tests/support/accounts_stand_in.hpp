#pragma once
// The accounts-service stand-in: an HTTPS server on loopback with scripted behaviour per endpoint
// ("launcher/start", "launcher/poll", "launcher/logout", "launcher/game", ...) and a record of every
// request with its headers and body. Scripts are lists of replies used in order, the last one staying;
// an endpoint may instead get a handler with its own logic (the sign-in and session flows add theirs).
// Unknown endpoints answer 404.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tls/loopback_server.hpp"

namespace qb::test {

class AccountsStandIn {
 public:
  explicit AccountsStandIn(const standin::TestCa& ca, std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"},
                           std::string bind_address = "127.0.0.1");

  // Replies for an endpoint path without the leading "/" (e.g. "launcher/game").
  void script(const std::string& endpoint, std::vector<standin::ScriptedReply> replies);
  void on(const std::string& endpoint, standin::Handler handler);

  std::vector<standin::RecordedRequest> requests() const { return server_.requests(); }
  std::vector<standin::RecordedRequest> requests_to(const std::string& endpoint) const;

  // "https://{host}:{port}/", the base URL to configure.
  std::string base_url(const std::string& host = "localhost") const;
  std::uint16_t port() const { return server_.port(); }
  // Later connections are refused.
  void refuse_connections() { server_.stop_accepting(); }
  standin::LoopbackServer& server() { return server_; }

 private:
  standin::ScriptedReply answer(const standin::RecordedRequest& request);

  struct Endpoint {
    std::vector<standin::ScriptedReply> replies;
    std::size_t used = 0;
    standin::Handler handler;
  };
  std::mutex mutex_;
  std::map<std::string, Endpoint> endpoints_;
  standin::LoopbackServer server_;
};

}  // namespace qb::test
