#pragma once
// The accounts-service stand-in: an HTTPS server on loopback with scripted behaviour per endpoint
// ("launcher/start", "launcher/poll", "launcher/logout", "launcher/game", ...) and a record of every
// request with its headers and body. Scripts are lists of replies used in order, the last one staying;
// an endpoint may instead get a handler with its own logic. Unknown endpoints answer 404.
//
// serve_browser_sign_in() gives the endpoints the service's own sign-in logic: "launcher/start" hands
// out a fresh ticket for the posted proof, "launcher/browser" takes the form field "ticket", answers a
// small HTML page and marks that ticket confirmed, "launcher/poll" answers 202 for the proof until its
// ticket is confirmed and then 200 with the account, "launcher/logout" answers 200 and "launcher/game"
// answers the game session of the account's token (401 for any other token). Any endpoint can still be
// scripted afterwards (a scripted "launcher/poll" sequence, say).
//
// This file has no test-framework dependency: the standalone stand-in program links it too.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tls/loopback_server.hpp"

namespace qb::test {

// The account the sign-in logic signs in.
struct StandInAccount {
  std::string name = "Steve_01";
  std::string token = std::string(42, 'T') + "0";  // 43 characters: a session token
  std::optional<std::int64_t> expires_in = 3600;     // none: the key is left out of the poll reply
  // The extra members of the "launcher/game" reply besides "name" (uuid, access_token, properties...).
  std::string game_members = R"("uuid":"0123456789abcdef0123456789abcdef","access_token":"game-token")";
};

class AccountsStandIn {
 public:
  explicit AccountsStandIn(const standin::TestCa& ca, std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"},
                           std::string bind_address = "127.0.0.1", std::uint16_t port = 0);

  // Replies for an endpoint path without the leading "/" (e.g. "launcher/game").
  void script(const std::string& endpoint, std::vector<standin::ScriptedReply> replies);
  void on(const std::string& endpoint, standin::Handler handler);

  // The sign-in logic described above, for this account.
  void serve_browser_sign_in(StandInAccount account = {});
  // GET requests below "/{prefix}" answered with the file of that path below the tree (404 when there is
  // none): the project host also serves the public channel's releases.
  void serve_tree(const std::string& prefix, std::filesystem::path tree);
  // Whether the browser has posted the ticket of some sign-in.
  bool any_ticket_confirmed() const;

  std::vector<standin::RecordedRequest> requests() const { return server_.requests(); }
  std::vector<standin::RecordedRequest> requests_to(const std::string& endpoint) const;

  // "https://{host}:{port}/", the base URL to configure.
  std::string base_url(const std::string& host = "localhost") const;
  std::uint16_t port() const { return server_.port(); }
  // The server's own certificate (PEM), e.g. for pinning its public key in a browser.
  const std::string& certificate_pem() const { return certificate_.certificate_pem; }
  // Later connections are refused.
  void refuse_connections() { server_.stop_accepting(); }
  standin::LoopbackServer& server() { return server_; }

 private:
  standin::ScriptedReply answer(const standin::RecordedRequest& request);
  standin::ScriptedReply start(const standin::RecordedRequest& request);
  standin::ScriptedReply browser(const standin::RecordedRequest& request);
  standin::ScriptedReply poll(const standin::RecordedRequest& request);
  standin::ScriptedReply game(const standin::RecordedRequest& request);

  struct Endpoint {
    std::vector<standin::ScriptedReply> replies;
    std::size_t used = 0;
    standin::Handler handler;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Endpoint> endpoints_;
  std::string tree_prefix_;
  std::filesystem::path tree_;
  StandInAccount account_;
  std::map<std::string, std::string> ticket_of_proof_;
  std::map<std::string, bool> confirmed_;  // by ticket
  std::size_t tickets_made_ = 0;
  standin::IssuedCertificate certificate_;
  standin::LoopbackServer server_;
};

}  // namespace qb::test
