#pragma once
// The game session for one game start (and for every session request of the game's bridge): one GET of
// "launcher/game" with the session token, the reply checked and kept byte for byte.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/accounts_client.hpp"

namespace qb::account {

struct GameSession {
  std::string discovery;                     // the accounts base URL joined with "discovery"
  std::string name;                          // the reply's "name", equal to the held one
  std::string body;                          // the reply body exactly as received
  std::vector<nlohmann::json> properties;    // the reply's "properties" elements, or none
};

// The service answered 401: the session is no longer valid.
struct GameSessionUnauthorized {
  friend bool operator==(GameSessionUnauthorized, GameSessionUnauthorized) = default;
};

// A session, unauthorized, or one Russian text.
using GameSessionOutcome = std::variant<GameSession, GameSessionUnauthorized, std::string>;

// The longest reply body taken: it is handed to the game on its standard input.
inline constexpr std::uint64_t kGameSessionBodyCap = kAccountsReplyCap;

boost::asio::awaitable<GameSessionOutcome> request_game_session(std::string name, std::string token,
                                                                AccountsConfig config);
boost::asio::awaitable<GameSessionOutcome> request_game_session(std::string name, std::string token);

}  // namespace qb::account
