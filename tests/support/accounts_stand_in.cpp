/*
 * Requests reach answer(), which first tries the file tree and then looks the path up in
 * endpoints_, where a path has either a list of replies or a handler. The sign-in handlers share
 * two maps: start() ties a proof to a new ticket, browser() marks that ticket confirmed, and
 * poll() goes from proof to ticket to its mark before it hands out account_. mutex_ guards this
 * state and is not recursive, so answer() releases it before it runs a handler.
 */
#include "support/accounts_stand_in.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace qb::test {

namespace {

// The value of one field of an application/x-www-form-urlencoded body (tickets need no decoding).
std::optional<std::string> form_field(const std::string& body, const std::string& name) {
  // Clamping npos to the size lets the last pair end the loop: in "a=1&ticket=x", `at` goes 0, 4
  // and, without a match, 13, past the size of 12. The first of several equal names wins.
  std::size_t at = 0;
  while (at <= body.size()) {
    const std::size_t end = std::min(body.find('&', at), body.size());
    const std::string pair = body.substr(at, end - at);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return std::nullopt;
}

// With exceptions turned off, a malformed body parses to a discarded value, which is not an
// object, so it gives none instead of throwing.
std::optional<std::string> proof_of(const standin::RecordedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("proof") || !body["proof"].is_string()) return std::nullopt;
  return body["proof"].get<std::string>();
}

}  // namespace

// The members are built in the order of their declaration: certificate_ is ready when the options
// copy it, and server_ comes last, so the maps and the mutex its callback uses exist before it and
// outlive it. `names` is needed twice and therefore not moved.
AccountsStandIn::AccountsStandIn(const standin::TestCa& ca, std::vector<std::string> names, std::string bind_address,
                                 std::uint16_t port)
    : certificate_(ca.issue(names)),
      server_(standin::ServerOptions{.ca = &ca,
                                     .names = names,
                                     .certificate = certificate_,
                                     .bind_address = std::move(bind_address),
                                     .port = port},
              [this](const standin::RecordedRequest& request) { return answer(request); }) {}

// Replaces the whole entry: an earlier handler is dropped and the count starts again at the first
// reply. An empty list makes the endpoint answer 404.
void AccountsStandIn::script(const std::string& endpoint, std::vector<standin::ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  endpoints_[endpoint] = Endpoint{std::move(replies), 0, nullptr};
}

void AccountsStandIn::on(const std::string& endpoint, standin::Handler handler) {
  std::lock_guard lock(mutex_);
  endpoints_[endpoint] = Endpoint{{}, 0, std::move(handler)};
}

void AccountsStandIn::serve_browser_sign_in(StandInAccount account) {
  {
    // The lock ends with this block because on() takes the same mutex and would deadlock under it.
    std::lock_guard lock(mutex_);
    account_ = std::move(account);
  }
  on("launcher/start", [this](const standin::RecordedRequest& r) { return start(r); });
  on("launcher/browser", [this](const standin::RecordedRequest& r) { return browser(r); });
  on("launcher/poll", [this](const standin::RecordedRequest& r) { return poll(r); });
  on("launcher/logout", [](const standin::RecordedRequest&) { return standin::ScriptedReply::json(200, "{}"); });
  on("launcher/game", [this](const standin::RecordedRequest& r) { return game(r); });
}

// The prefix is compared without a leading "/" and stays part of the file's path: with prefix
// "releases/" and tree "/srv", GET /releases/a.bin reads /srv/releases/a.bin. An empty prefix
// turns the tree off.
void AccountsStandIn::serve_tree(const std::string& prefix, std::filesystem::path tree) {
  std::lock_guard lock(mutex_);
  tree_prefix_ = prefix;
  tree_ = std::move(tree);
}

bool AccountsStandIn::any_ticket_confirmed() const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(confirmed_, [](const auto& entry) { return entry.second; });
}

standin::ScriptedReply AccountsStandIn::start(const standin::RecordedRequest& request) {
  const auto proof = proof_of(request);
  if (request.method != "POST" || !proof) return standin::ScriptedReply::json(400, R"({"error":"bad_request"})");
  std::lock_guard lock(mutex_);
  // 43 characters of the URL-safe alphabet, different for every sign-in.
  std::string ticket = "Ticket_" + std::to_string(++tickets_made_);
  // "Ticket_1" gets 35 letters of padding. The padding is no digit, so tickets 1 and 11 stay
  // different.
  ticket.resize(43, 'k');
  // A second start with the same proof points it at the new ticket; confirming the older one then
  // no longer helps that proof's poll.
  ticket_of_proof_[*proof] = ticket;
  confirmed_[ticket] = false;
  return standin::ScriptedReply::json(200, nlohmann::json{{"ticket", ticket}, {"expires_in", 300}}.dump());
}

standin::ScriptedReply AccountsStandIn::browser(const standin::RecordedRequest& request) {
  const auto ticket = form_field(request.body, "ticket");
  std::lock_guard lock(mutex_);
  // Checking contains() first keeps the operator[] below from adding a ticket that start() never
  // made.
  if (request.method != "POST" || !ticket || !confirmed_.contains(*ticket)) {
    return standin::ScriptedReply::text(400, "unknown ticket");
  }
  confirmed_[*ticket] = true;
  auto reply = standin::ScriptedReply::text(
      200, "<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>Quillbrook</title>"
           "<p>Вход подтверждён. Вернитесь в лаунчер.</p></html>");
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  return reply;
}

standin::ScriptedReply AccountsStandIn::poll(const standin::RecordedRequest& request) {
  const auto proof = proof_of(request);
  std::lock_guard lock(mutex_);
  // A missing proof is mapped to end(), so it shares the 410 reply with an unknown one.
  const auto ticket = proof ? ticket_of_proof_.find(*proof) : ticket_of_proof_.end();
  if (request.method != "POST" || ticket == ticket_of_proof_.end()) {
    return standin::ScriptedReply::json(410, R"({"error":"expired"})");
  }
  // The entry exists, since start() fills both maps under one lock. Nothing is used up here: later
  // polls get the account again.
  if (!confirmed_[ticket->second]) return standin::ScriptedReply::json(202, R"({"status":"pending"})");
  nlohmann::json reply{{"name", account_.name}, {"token", account_.token}};
  if (account_.expires_in) reply["expires_in"] = *account_.expires_in;
  return standin::ScriptedReply::json(200, reply.dump());
}

standin::ScriptedReply AccountsStandIn::game(const standin::RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.method != "GET" || request.header("Authorization") != "Bearer " + account_.token) {
    return standin::ScriptedReply::json(401, R"({"error":"unauthorized"})");
  }
  // game_members is pasted in as raw JSON text, so it must hold at least one member and no outer
  // braces; the name goes through the library to be quoted and escaped.
  return standin::ScriptedReply::json(200, "{\"name\":" + nlohmann::json(account_.name).dump() + "," +
                                               account_.game_members + "}");
}

standin::ScriptedReply AccountsStandIn::answer(const standin::RecordedRequest& request) {
  standin::Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Endpoint keys have no leading "/". The path must not be empty, as substr(1) would throw.
    const std::string path = request.path().substr(1);
    // The tree comes before the endpoints, so an endpoint under its prefix is not reached.
    if (!tree_prefix_.empty() && path.starts_with(tree_prefix_)) {
      // Only plain names below the tree: no "..", ".", empty or absolute segments.
      const std::filesystem::path relative(path);
      bool plain = request.method == "GET" && relative.is_relative();
      // A trailing "/" yields an empty last part, so "releases/" is refused as well as
      // "releases/../x".
      for (const auto& part : relative) plain = plain && !part.empty() && part != ".." && part != ".";
      std::ifstream in(tree_ / relative, std::ios::binary);
      // Opening a directory as a stream can succeed on Linux, hence the separate check.
      if (!plain || !in || std::filesystem::is_directory(tree_ / relative)) {
        return standin::ScriptedReply::json(404, R"({"error":"not_found"})");
      }
      standin::ScriptedReply reply;
      reply.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      reply.headers = {{"Content-Type", "application/octet-stream"}};
      return reply;
    }
    auto found = endpoints_.find(path);
    if (found == endpoints_.end() || (found->second.replies.empty() && !found->second.handler)) {
      return standin::ScriptedReply::json(404, R"({"error":"not_found"})");
    }
    auto& endpoint = found->second;
    if (!endpoint.handler) {
      // With two replies, `used` of 0, 1 and 2 gives index 0, 1 and 1. The subtraction cannot
      // wrap, because an empty list has already been answered with 404.
      const std::size_t index = std::min(endpoint.used, endpoint.replies.size() - 1);
      ++endpoint.used;
      return endpoint.replies[index];
    }
    // A copy, so script() or on() may replace the entry while the handler runs without the lock.
    handler = endpoint.handler;
  }
  return handler(request);
}

// The whole path must match: "launcher" does not find requests to "launcher/game".
std::vector<standin::RecordedRequest> AccountsStandIn::requests_to(const std::string& endpoint) const {
  std::vector<standin::RecordedRequest> out;
  for (auto& request : server_.requests()) {
    if (request.path() == "/" + endpoint) out.push_back(std::move(request));
  }
  return out;
}

std::string AccountsStandIn::base_url(const std::string& host) const { return server_.origin_for(host) + "/"; }

}  // namespace qb::test
