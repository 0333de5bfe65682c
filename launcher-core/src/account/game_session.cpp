/*
 * Fetches the session for a game start with one authorized GET and checks that it belongs to the
 * expected player. A failure at any step leaves as a text, except a 401, which has its own
 * alternative so that the caller can tell an ended session from a passing fault. Only a reply with
 * the right name becomes a GameSession, which carries the untouched body beside the few values
 * read from it.
 */
#include "account/game_session.hpp"

#include <fmt/format.h>

#include "account/base_url.hpp"
#include "util/json.hpp"

namespace qb::account {

namespace asio = boost::asio;

namespace {

// "500 Internal Server Error", or the code and "<unknown status code>" for a code without a phrase.
std::string status_with_reason(unsigned status) {
  std::string text = net::status_text(status);
  // status_text giving just the number is taken as a code without a phrase, so 599 becomes "599
  // <unknown status code>".
  if (text == std::to_string(status)) text += " <unknown status code>";
  return text;
}

}  // namespace

asio::awaitable<GameSessionOutcome> request_game_session(std::string name, std::string token, AccountsConfig config) {
  auto base = configured_base_url(config);
  if (!base) co_return std::move(base.error());
  auto client = build_accounts_client(accounts_client_builder(config), config);
  if (!client) co_return std::move(client.error());
  auto url = accounts_endpoint_url(*base, "launcher/game");
  if (!url) co_return std::move(url.error());

  net::HttpRequest request;
  request.method = "GET";
  request.url = std::move(*url);
  request.headers = {{"Authorization", "Bearer " + token, true}};
  // The one retry after a connection failure to the project host is the accounts request's own.
  PreparedAccountsRequest prepared = AccountsRequest{std::move(*client), std::move(request)};
  auto response = co_await send_accounts_request(std::move(prepared), config);
  if (!response) co_return std::move(response.error());

  const unsigned status = response->status();
  if (status == 401) co_return GameSessionUnauthorized{};
  if (status < 200 || status > 299) {
    co_return fmt::format("Служба аккаунтов Quillbrook вернула HTTP {}", status_with_reason(status));
  }
  // The body goes to the game's standard input: it is capped like every other reply.
  auto body = co_await response->read_body(kGameSessionBodyCap);
  if (!body) co_return std::string("Не удалось получить сессию Quillbrook");

  const auto parsed = read_json(*body);
  if (!parsed) co_return std::string("Некорректная сессия Quillbrook");
  const nlohmann::json& value = *parsed;
  // The names are compared exactly, including letter case. A reply that is not an object or has no
  // text name is refused with the same message as one for another player.
  const auto reply_name = value.is_object() ? value.find("name") : value.end();
  if (!value.is_object() || reply_name == value.end() || !reply_name->is_string() ||
      reply_name->get_ref<const std::string&>() != name) {
    co_return std::string("Служба вернула другой профиль Quillbrook");
  }
  auto discovery = accounts_endpoint_url(*base, "discovery");
  if (!discovery) co_return std::string("Некорректный адрес службы сессий");

  GameSession session;
  session.discovery = std::string(discovery->buffer());
  session.name = reply_name->get<std::string>();
  // "properties" is optional: when it is absent or not an array, the list stays empty and the
  // session is still accepted.
  if (const auto properties = value.find("properties"); properties != value.end() && properties->is_array()) {
    session.properties.assign(properties->begin(), properties->end());
  }
  // The parsed values own their strings, so the body can be moved out without disturbing them.
  session.body = std::move(*body);
  co_return session;
}

asio::awaitable<GameSessionOutcome> request_game_session(std::string name, std::string token) {
  return request_game_session(std::move(name), std::move(token), AccountsConfig{});
}

}  // namespace qb::account
