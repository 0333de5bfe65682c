#pragma once
// Browser sign-in: the launcher draws a secret proof, registers it at "launcher/start" and receives a
// ticket, opens its local page in the player's browser (the page posts the ticket to the service's
// "launcher/browser"), and polls "launcher/poll" with the proof until the service answers with the
// player name, a session token and its lifetime. The proof only ever goes to the service; the browser
// only carries the ticket. Dropping the task at any wait stops everything and leaves nothing behind.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "account/accounts_client.hpp"
#include "account/sign_in_page.hpp"
#include "account/stored_session.hpp"
#include "net/address.hpp"
#include "qb/build_config.hpp"
#include "util/result.hpp"

namespace qb::account {

struct BrowserSignInConfig {
  AccountsConfig accounts;
  // "https://" and the project server's IPv4 address: where the browser is sent when the system
  // resolver's answer for the project host cannot be confirmed.
  std::string compatibility_origin = std::string(build::compatibility_origin);
  std::chrono::milliseconds poll_wait{2000};   // before each poll
  std::chrono::milliseconds deadline{295000};  // from the opening of the browser
  SignInPageConfig page;
};

inline constexpr std::uint64_t kDefaultSessionLifetime = 28800;
inline constexpr std::uint64_t kLongestSessionLifetime = 604800;

boost::asio::awaitable<Result<StoredSession>> browser_sign_in(bool old_key_mode, BrowserSignInConfig config);
boost::asio::awaitable<Result<StoredSession>> browser_sign_in(bool old_key_mode);

// Opens the browser at "http://" + local_address + "/" and polls until the session, an error or the
// deadline.
boost::asio::awaitable<Result<StoredSession>> poll_browser_sign_in(std::string local_address, AccountsClient client,
                                                                   boost::urls::url base, std::string body,
                                                                   BrowserSignInConfig config);

// The ticket of a "launcher/start" reply body, or "Некорректная заявка на вход".
Result<std::string> parse_sign_in_ticket(std::string_view body);

// The session of a 200 "launcher/poll" reply body at the time `now`, or the flow's texts.
Result<StoredSession> parse_sign_in_session(std::string_view body, std::uint64_t now);

// True when every system address is also among the project's (whole socket addresses, any order).
bool system_addresses_confirmed(const net::AddressList& system, const net::AddressList& project);

// The browser origin: the base URL, or the compatibility origin when the project host's system
// answer cannot be confirmed by the project's own resolution.
boost::asio::awaitable<Result<boost::urls::url>> choose_browser_origin(boost::urls::url base,
                                                                       BrowserSignInConfig config);

}  // namespace qb::account
