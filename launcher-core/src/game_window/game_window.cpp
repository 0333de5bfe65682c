/*
 * Finds the game's window to close or raise it, asks a running game to activate itself, and
 * watches a game until its process ends. The window functions fill a GameWindowFilter and pass it
 * through enumerate_game_windows, which stops at the first match. activate_running_game reads an
 * address and a token from the lock file, and run_exchange carries out the timed request and reply
 * over TCP. poll_running_game and the window search both rely on is_game_process to tell the game
 * from another program.
 */
#include "game_window/game_window.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "net/loopback.hpp"
#include "platform/platform.hpp"
#include "storage/data_root.hpp"
#include "util/error.hpp"
#include "platform/file_io.hpp"
#include "util/clock.hpp"
#include "util/utf8.hpp"

namespace qb::game_window {

namespace asio = boost::asio;
using asio::ip::tcp;

// Returning true means "go on to the next window" and false means "stop, this is the one". The
// result fields are written only on a match. The executable test comes last because it has to look
// up the process image, and the cheaper tests spare most windows that.
bool match_game_window(const platform::TopLevelWindow& window, GameWindowFilter& filter) {
  if (!window.visible || window.has_owner) return true;
  if (window.process_id == 0) return true;
  if (filter.pid_filter && window.process_id != filter.wanted_process_id) return true;
  if (filter.game_executable && !is_game_process(window.process_id, *filter.game_executable)) return true;
  filter.found = true;
  filter.window = window.handle;
  filter.process_id = window.process_id;
  return false;
}

GameWindowFilter enumerate_game_windows(GameWindowFilter filter) {
  for (const auto& window : platform::top_level_windows()) {
    if (!match_game_window(window, filter)) break;
  }
  return filter;
}

// Compares the paths as text first, ignoring ASCII case, which settles the plain case without
// resolving either path. Only if they differ are both made canonical, so two spellings of one file
// can still match. A path that cannot be read or resolved counts as "not the game".
bool is_game_process(std::uint32_t process_id, const fs::path& expected_executable) {
  const auto image = platform::process_image_path(process_id);
  if (!image) return false;
  const std::string image_text = platform::path_display(*image);
  const std::string expected_text = platform::path_display(expected_executable);
  if (image_text.size() == expected_text.size() && ascii_iequals(image_text, expected_text)) return true;
  auto a = platform::canonical_path(*image);
  auto b = platform::canonical_path(expected_executable);
  if (!a || !b) return false;
  return platform::same_path(*a, *b);
}

std::optional<std::uint32_t> find_game_window(const fs::path& game_executable) {
  GameWindowFilter filter;
  filter.game_executable = game_executable;
  filter = enumerate_game_windows(std::move(filter));
  if (!filter.found) return std::nullopt;
  return filter.process_id;
}

bool close_game_window(std::uint32_t process_id, const std::optional<fs::path>& game_executable) {
  GameWindowFilter filter;
  filter.pid_filter = true;
  filter.wanted_process_id = process_id;
  // With an executable given, a process id that now belongs to another program finds no window. A
  // true result says that the close request was posted, not that the game has ended.
  filter.game_executable = game_executable;
  filter = enumerate_game_windows(std::move(filter));
  return filter.found && platform::post_close_to_window(filter.window);
}

bool bring_window_forward(platform::WindowHandle window) {
  // A minimized window is restored first; the foreground test and request come after it.
  if (platform::is_window_minimized(window)) platform::restore_window(window);
  if (platform::foreground_window() == window) return true;
  return platform::set_foreground_window(window);
}

bool activate_game_window(std::uint32_t process_id) {
  GameWindowFilter filter;
  filter.pid_filter = true;
  filter.wanted_process_id = process_id;
  filter = enumerate_game_windows(std::move(filter));
  return filter.found && bring_window_forward(filter.window);
}

// ---- Activation through the lock file --------------------------------------------------------------

namespace {

constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

void remove_stale(const fs::path& lock) {
  // The error is taken and ignored: failing to delete the file does not change what the caller
  // returns.
  std::error_code ec;
  fs::remove(lock, ec);
}

// The text without trailing Unicode white space.
std::string_view trim_end_white_space(std::string_view text) {
  std::size_t pos = 0;
  std::size_t end = 0;
  while (pos < text.size()) {
    const auto cp = next_code_point(text, pos);
    // The end moves only past characters that are not white space, so "ACK\r\n" ends at 3 and
    // inner spaces stay. A code point that cannot be decoded counts as text.
    if (!cp || !is_unicode_white_space(*cp)) end = pos;
  }
  return text.substr(0, end);
}

// How the exchange after the file read ended.
struct Exchange {
  // Stale makes the caller delete the lock file and report no running game. Delayed and Failed
  // become error texts and leave the file in place.
  enum class Kind { Answered, Stale, Delayed, Failed } kind = Kind::Failed;
  std::string text;  // the reply for Answered; the error text otherwise
};

asio::awaitable<Exchange> run_exchange(tcp::endpoint endpoint, std::string token, ActivationConfig config) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  const auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  asio::steady_timer timer(executor);

  timer.expires_after(config.connect_timeout);
  auto connected = co_await (socket.async_connect(endpoint, use_tuple) || timer.async_wait(use_tuple));
  // A connection that does not complete in time is treated like a refused one: nobody is
  // listening, and the lock file is stale.
  if (connected.index() == 1) co_return Exchange{Exchange::Kind::Stale, {}};
  if (auto [ec] = std::get<0>(connected); ec) {
    if (ec == asio::error::connection_refused) co_return Exchange{Exchange::Kind::Stale, {}};
    co_return Exchange{Exchange::Kind::Delayed, os_error_text(ec.value())};
  }

  // The total limit starts after connecting, so the connect time is not part of it.
  const auto whole_deadline = MonotonicClock::now() + config.total_timeout;
  // Each step gets the io limit or what remains of the total, whichever is shorter: with an io
  // limit of 500 ms and 200 ms left, the step ends after 200 ms.
  auto step_deadline = [&] { return std::min(MonotonicClock::now() + config.io_timeout, whole_deadline); };
  const std::string request = fmt::format("ACTIVATE\t{}\n", token);
  timer.expires_at(step_deadline());
  auto written = co_await (asio::async_write(socket, asio::buffer(request), use_tuple) || timer.async_wait(use_tuple));
  if (written.index() == 1) co_return Exchange{Exchange::Kind::Failed, os_error_text(ETIMEDOUT)};
  if (auto [ec, n] = std::get<0>(written); ec) co_return Exchange{Exchange::Kind::Failed, os_error_text(ec.value())};

  // One line, read piece by piece with a limit on each read and on the whole reply.
  std::string reply;
  for (;;) {
    // The line feed is looked for before the size is tested, so a line that ends exactly at the
    // cap is accepted. Anything after the line feed is cut off.
    const auto lf = reply.find('\n');
    if (lf != std::string::npos) {
      reply.resize(lf + 1);
      break;
    }
    if (reply.size() >= config.reply_cap) {
      co_return Exchange{Exchange::Kind::Failed,
                         fmt::format("игра не подтвердила активацию окна: {}", os_error_text(EMSGSIZE))};
    }
    char chunk[512];
    // The size test above leaves at least one byte of room, so want is never zero, and the reply
    // cannot grow past the cap.
    const std::size_t want = std::min(sizeof chunk, config.reply_cap - reply.size());
    timer.expires_at(step_deadline());
    auto read = co_await (socket.async_read_some(asio::buffer(chunk, want), use_tuple) || timer.async_wait(use_tuple));
    if (read.index() == 1) {
      co_return Exchange{Exchange::Kind::Failed,
                         fmt::format("игра не подтвердила активацию окна: {}", os_error_text(ETIMEDOUT))};
    }
    auto [ec, n] = std::get<0>(read);
    // A peer that closes without a line feed still ends the line, so a bare "ACK" counts. An empty
    // reply also leaves as Answered and is refused by the caller's comparison.
    if (ec == asio::error::eof) break;
    if (ec) {
      co_return Exchange{Exchange::Kind::Failed,
                         fmt::format("игра не подтвердила активацию окна: {}", os_error_text(ec.value()))};
    }
    reply.append(chunk, n);
  }
  // Checked on the joined reply, because a multi-byte character may be split between two reads.
  if (!is_valid_utf8(reply)) {
    co_return Exchange{Exchange::Kind::Failed, fmt::format("игра не подтвердила активацию окна: {}", kNotUtf8Text)};
  }
  co_return Exchange{Exchange::Kind::Answered, std::move(reply)};
}

}  // namespace

Result<bool> activate_running_game() { return activate_running_game(ActivationConfig{}); }

// True means the game confirmed, false that no running game was found, and an error that one may
// be there but did not confirm properly.
Result<bool> activate_running_game(const ActivationConfig& config) {
  const fs::path lock = config.lock_path ? *config.lock_path
                                         : storage::game_instance_lock_path(storage::resolve_data_root() / "runtime/client");
  auto kind = platform::entry_kind_following(lock);
  // Only a definite Missing ends here; if the kind cannot be determined, the read below reports
  // the problem.
  if (kind && *kind == platform::EntryKind::Missing) return false;
  auto text = read_file(lock);
  if (!text) return fail(fmt::format("не читается файл игровой сессии: {}", text.error()));
  if (!is_valid_utf8(*text)) return fail(fmt::format("не читается файл игровой сессии: {}", kNotUtf8Text));

  // Line 1: the listener's address; line 2: the token. A CR before an LF is not part of a line.
  std::string_view rest = *text;
  const auto first_lf = rest.find('\n');
  // Without a line feed, or with nothing after it, there is no token line, and the file is taken
  // as stale.
  if (first_lf == std::string_view::npos || first_lf + 1 == rest.size()) {
    remove_stale(lock);
    return false;
  }
  std::string_view address_line = rest.substr(0, first_lf);
  if (address_line.ends_with('\r')) address_line.remove_suffix(1);
  rest.remove_prefix(first_lf + 1);
  // The token line needs no line feed of its own: when none is found, substr takes the rest of the
  // text.
  std::string_view token = rest.substr(0, rest.find('\n'));
  if (token.ends_with('\r')) token.remove_suffix(1);

  // Only a listener on this machine's loopback is the game's; any other address is a stale file.
  const auto endpoint = net::parse_socket_address(address_line);
  if (!endpoint || !net::is_loopback_peer(endpoint->address())) {
    remove_stale(lock);
    return false;
  }

  // A private context run on the calling thread, so this function blocks until the exchange ends,
  // bounded by the connect limit plus the total limit.
  asio::io_context io;
  std::optional<Exchange> outcome;
  asio::co_spawn(io, run_exchange(*endpoint, std::string(token), config),
                 [&](std::exception_ptr e, Exchange x) {
                   // An exception leaves through io.run(); if run() returns normally, outcome has
                   // been set and can be read without a test.
                   if (e) std::rethrow_exception(e);
                   outcome = std::move(x);
                 });
  io.run();
  switch (outcome->kind) {
    case Exchange::Kind::Stale:
      remove_stale(lock);
      return false;
    case Exchange::Kind::Delayed:
      return fail(fmt::format("игровой процесс отвечает с задержкой: {}", outcome->text));
    case Exchange::Kind::Failed:
      return fail(outcome->text);
    case Exchange::Kind::Answered:
      break;
  }
  if (trim_end_white_space(outcome->text) == "ACK") return true;
  return fail("игра прислала неверное подтверждение");
}

// ---- Following a game the launcher did not start -----------------------------------------------

asio::awaitable<void> poll_running_game(std::uint32_t process_id, fs::path game_executable,
                                        core::RunningGame running_game, core::EventSink events) {
  auto polling = poll_running_game(process_id, std::move(game_executable), std::move(running_game), std::move(events),
                                  std::chrono::seconds(1));
  co_await std::move(polling);
}

asio::awaitable<void> poll_running_game(std::uint32_t process_id, fs::path game_executable,
                                        core::RunningGame running_game, core::EventSink events,
                                        std::chrono::milliseconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Tested before the first wait, so a process that is already gone is noticed at once. The
  // executable is compared too, so a process id reused by another program ends the loop.
  while (is_game_process(process_id, game_executable)) {
    timer.expires_after(interval);
    const auto waited = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // A cancelled wait says nothing about the game, so the stored process id stays and no event is
    // sent.
    if (std::get<0>(waited)) co_return;  // dropped
  }
  // The exit is reported only by the one who clears the process id. If it was cleared elsewhere or
  // replaced by a newer game's id, this watcher ends silently.
  if (running_game.clear_if(process_id)) {
    std::move(events).consume(core::ev::GameExited{std::string(kGameProcessEndedText)});
  }
}

}  // namespace qb::game_window
