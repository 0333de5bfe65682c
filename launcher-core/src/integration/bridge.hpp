#pragma once
// The overlay bridge: the loopback line service through which the game's built-in overlay reports
// what it shows, receives the launcher's lines and asks for a fresh game session. One accept loop
// per launch, one task per connection.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "events/event_sink.hpp"
#include "integration/broadcast.hpp"
#include "util/result.hpp"

namespace qb::integration {

inline constexpr std::string_view kBridgeProtocol = "1";
inline constexpr std::size_t kBridgeChannelCapacity = 16;

// The held session the bridge answers the game's session requests with.
struct BridgeSession {
  std::string name;
  std::string token;
};

// A fresh game session for the held session: the reply body, or none when the service refused it or
// the request failed.
using GameSessionFetcher = std::function<boost::asio::awaitable<std::optional<std::string>>(BridgeSession)>;

struct BridgeConfig {
  boost::asio::any_io_executor runtime;  // where the connection tasks run, each on its own strand
  GameSessionFetcher fetch_game_session;  // empty: every session request is answered with null
  std::chrono::milliseconds greeting_timeout{10000};
  std::size_t line_cap = 8192;            // bytes before the LF
  // Connections not yet greeted; a newcomer beyond them ends the oldest one's wait ("тайм-аут
  // приветствия").
  std::size_t max_pending_greetings = 16;
};

// 32 random bytes as 64 lower-case hex digits.
Result<std::string> new_bridge_token();

// True when the given token is absent or differs from the expected one; the time taken depends only
// on the longer length.
bool bytes_differ_constant_time(std::optional<std::string_view> given, std::string_view expected);

std::string greeting_not_utf8_error();
std::string game_session_corrupt_error();
std::string format_welcome_reply();

// The bytes with each "%XX" decoded; none when an escape is broken or the result is not UTF-8.
std::optional<std::string> percent_decode_text(std::string_view bytes);

// An overlay line's label and text ("{A} — {B}"), or none for a line that is not one.
std::optional<std::pair<std::string, std::string>> parse_overlay_line(std::string_view line);

// The answer to a SESSION greeting: {"access_token","name","uuid"} copied from the body (null where
// missing), or null when there is no body; compact JSON without the LF. None when the body no
// longer parses.
std::optional<std::string> session_answer(const std::optional<std::string>& body);

// Accepts connections until aborted: loopback peers are served by their own task, others closed.
boost::asio::awaitable<void> run_bridge_accept_loop(boost::asio::ip::tcp::acceptor listener, std::string token,
                                                    BroadcastSender outgoing, core::EventSink events,
                                                    std::shared_ptr<const BridgeSession> session,
                                                    BridgeConfig config);

// One connection: greeting, then one session answer or the overlay loop. Ends with success or one
// error text.
boost::asio::awaitable<Result<void>> serve_bridge_connection(boost::asio::ip::tcp::socket stream, std::string token,
                                                             BroadcastReceiver outgoing, core::EventSink events,
                                                             std::shared_ptr<const BridgeSession> session,
                                                             BridgeConfig config);

}  // namespace qb::integration
