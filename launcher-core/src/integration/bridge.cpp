#include "integration/bridge.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/loopback.hpp"
#include "util/async.hpp"
#include "net/address.hpp"
#include "platform/platform.hpp"
#include "util/error.hpp"
#include "util/hex.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace qb::integration {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The I/O texts of a broken line.
constexpr std::string_view kLineTooLongText = "строка длиннее допустимого размера";
constexpr std::string_view kLineCutOffText = "соединение закрыто посреди строки";

struct LineRead {
  enum class Kind { Line, End, Failed } kind = Kind::End;
  std::string text;  // the line, or the error text
};

// Lines ended by LF with a byte cap; a CR before the LF is dropped. Reading (fill) and taking a line
// (take) are apart: fill only adds bytes to the buffer and notes how the stream ended, so a fill that
// loses a race against another wait, even one that completed unseen, loses no byte and no end.
class LineReader {
 public:
  LineReader(tcp::socket& socket, std::size_t cap) : socket_(socket), cap_(cap) {}

  // A line, an end or a failure waits to be taken.
  [[nodiscard]] bool ready() const { return has_line() || end_.has_value(); }

  asio::awaitable<void> fill() {
    if (ready()) co_return;
    const auto read = co_await asio::async_read_until(socket_, asio::dynamic_buffer(buffer_, cap_ + 1), '\n', use_tuple);
    const boost::system::error_code ec = std::get<0>(read);
    if (!ec || ec == asio::error::operation_aborted) co_return;
    if (ec == asio::error::eof) {
      end_ = buffer_.empty() ? LineRead{LineRead::Kind::End, {}}
                             : LineRead{LineRead::Kind::Failed, std::string(kLineCutOffText)};
    } else if (ec == asio::error::not_found) {
      end_ = LineRead{LineRead::Kind::Failed, std::string(kLineTooLongText)};
    } else {
      end_ = LineRead{LineRead::Kind::Failed, os_error_text(ec.value())};
    }
  }

  // The next line, or how the stream ended; only when ready.
  LineRead take() {
    const auto lf = buffer_.find('\n');
    if (lf == std::string::npos) return end_.value_or(LineRead{LineRead::Kind::End, {}});
    if (lf > cap_) return LineRead{LineRead::Kind::Failed, std::string(kLineTooLongText)};
    std::string line = buffer_.substr(0, lf);
    buffer_.erase(0, lf + 1);
    if (line.ends_with('\r')) line.pop_back();
    return LineRead{LineRead::Kind::Line, std::move(line)};
  }

 private:
  [[nodiscard]] bool has_line() const { return buffer_.find('\n') != std::string::npos; }

  tcp::socket& socket_;
  std::size_t cap_;
  std::string buffer_;
  std::optional<LineRead> end_;
};

asio::awaitable<Result<void>> write_text(tcp::socket& socket, std::string text) {
  const auto written = co_await asio::async_write(socket, asio::buffer(text), use_tuple);
  const boost::system::error_code ec = std::get<0>(written);
  if (ec) co_return fail(os_error_text(ec.value()));
  co_return Result<void>{};
}

// Whichever comes first: the next incoming line or the next outgoing item. When both are ready the
// one checked first wins, the order drawn at random for every wait. The two waits only make their
// side ready; what is taken is taken afterwards, so the loser of the race keeps what it got.
asio::awaitable<std::variant<LineRead, BroadcastItem>> bridge_next_line_or_outgoing(LineReader& reader,
                                                                                    BroadcastReceiver& outgoing) {
  thread_local std::minstd_rand coin{std::random_device{}()};
  while (!reader.ready() && !outgoing.ready()) {
    auto either = reader.fill() || outgoing.wait_ready();
    co_await std::move(either);
  }
  const bool line_ready = reader.ready();
  const bool out_ready = outgoing.ready();
  if (line_ready && (!out_ready || coin() % 2 == 0)) co_return reader.take();
  co_return outgoing.take();
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

enum class GreetingKind { Hello, Session };

// One connection's wait for its greeting: the deadline of that wait, on the connection's strand.
// Moving the deadline to now ends the wait there and then, as if its time were up.
struct GreetingWait {
  GreetingWait(const asio::any_io_executor& strand, std::chrono::milliseconds limit) : deadline(strand, limit) {}
  asio::steady_timer deadline;
};

// The connections still waiting for their greeting, oldest first, at most a bounded number. When a
// new one would overfill the set, the oldest one's greeting time is up at once: memory stays
// bounded, and a few silent local programs can never keep the game itself out of its bridge.
class WaitingGreetings {
 public:
  explicit WaitingGreetings(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

  void join(const std::shared_ptr<GreetingWait>& wait, const asio::any_io_executor& strand) {
    std::vector<Entry> ended;
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(Entry{wait.get(), wait, strand});
      while (waiting_.size() > limit_) {
        ended.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
    }
    // The deadline belongs to the connection's strand: it is moved there, if the wait still is.
    for (auto& entry : ended) {
      asio::post(entry.strand, [weak = std::move(entry.wait)] {
        if (const auto oldest = weak.lock()) oldest->deadline.expires_at(asio::steady_timer::time_point::min());
      });
    }
  }

  void leave(const GreetingWait* wait) {
    std::lock_guard lock(mutex_);
    std::erase_if(waiting_, [wait](const Entry& e) { return e.id == wait; });
  }

 private:
  struct Entry {
    const GreetingWait* id;
    std::weak_ptr<GreetingWait> wait;
    asio::any_io_executor strand;
  };
  std::size_t limit_;
  std::mutex mutex_;
  std::deque<Entry> waiting_;
};

// A connection's place among the waiting ones, given up when its greeting wait ends (or it does).
class WaitingPlace {
 public:
  WaitingPlace(std::shared_ptr<WaitingGreetings> set, std::shared_ptr<GreetingWait> wait)
      : set_(std::move(set)), wait_(std::move(wait)) {}
  ~WaitingPlace() { leave(); }
  WaitingPlace(const WaitingPlace&) = delete;
  WaitingPlace& operator=(const WaitingPlace&) = delete;
  GreetingWait& wait() { return *wait_; }
  void leave() {
    if (set_) set_->leave(wait_.get());
    set_.reset();
  }

 private:
  std::shared_ptr<WaitingGreetings> set_;
  std::shared_ptr<GreetingWait> wait_;
};

asio::awaitable<Result<void>> serve(tcp::socket& stream, const std::string& token, BroadcastReceiver& outgoing,
                                    const core::EventSink& events, const std::shared_ptr<const BridgeSession>& session,
                                    const BridgeConfig& config, WaitingPlace& place) {
  boost::system::error_code ec;
  const auto peer = stream.remote_endpoint(ec);
  if (ec) co_return fail(os_error_text(ec.value()));

  LineReader reader(stream, config.line_cap);
  auto first = co_await (reader.fill() || place.wait().deadline.async_wait(use_tuple));
  place.leave();
  if (first.index() == 1 && !reader.ready()) co_return fail("тайм-аут приветствия");
  LineRead greeting = reader.take();
  if (greeting.kind == LineRead::Kind::End) co_return fail("клиент закрыл соединение до приветствия");
  if (greeting.kind == LineRead::Kind::Failed) co_return fail(std::move(greeting.text));
  if (!is_valid_utf8(greeting.text)) co_return fail(greeting_not_utf8_error());

  const auto fields = split_tabs(greeting.text);
  GreetingKind kind;
  bool valid = true;
  if (fields[0] == "HELLO") {
    kind = GreetingKind::Hello;
  } else if (fields[0] == "SESSION") {
    kind = GreetingKind::Session;
  } else {
    valid = false;
  }
  // Every check runs, so the time taken does not tell which one failed.
  const std::optional<std::string_view> given = fields.size() > 1 ? std::optional(fields[1]) : std::nullopt;
  if (bytes_differ_constant_time(given, token)) valid = false;
  if (fields.size() != 3 || fields[2] != kBridgeProtocol) valid = false;
  if (!valid) co_return fail("неверный токен или версия протокола");

  if (kind == GreetingKind::Session) {
    std::optional<std::string> body;
    if (config.fetch_game_session && session) {
      auto request = config.fetch_game_session(*session);
      body = co_await std::move(request);
    }
    auto answer = session_answer(body);
    if (!answer) co_return fail(game_session_corrupt_error());
    auto writing = write_text(stream, *answer + "\n");
    auto written = co_await std::move(writing);
    co_return written;
  }

  auto welcome = write_text(stream, format_welcome_reply());
  if (auto w = co_await std::move(welcome); !w) co_return w;
  events(core::ev::OverlayStatus{fmt::format("Игровой оверлей подключён ({})",
                                             net::socket_address_text({peer.address(), peer.port()}))});
  for (;;) {
    auto next = co_await bridge_next_line_or_outgoing(reader, outgoing);
    if (auto* line = std::get_if<LineRead>(&next)) {
      if (line->kind == LineRead::Kind::End) co_return Result<void>{};
      if (line->kind == LineRead::Kind::Failed) co_return fail(std::move(line->text));
      if (!is_valid_utf8(line->text)) co_return fail("кадр не UTF-8");
      if (auto parsed = parse_overlay_line(line->text)) {
        events(core::ev::OverlayMessage{fmt::format("{}: {}", parsed->first, parsed->second)});
      }
      continue;
    }
    auto& item = std::get<BroadcastItem>(next);
    switch (item.kind) {
      case BroadcastItem::Kind::Line: {
        auto writing = write_text(stream, item.text + "\n");
        if (auto w = co_await std::move(writing); !w) co_return w;
        break;
      }
      case BroadcastItem::Kind::Lagged:
        break;
      case BroadcastItem::Kind::Closed:
        co_return Result<void>{};
    }
  }
}

void close_stream(tcp::socket& stream) {
  boost::system::error_code ignored;
  stream.shutdown(tcp::socket::shutdown_send, ignored);
  stream.close(ignored);
}

asio::awaitable<void> run_bridge_connection_task(tcp::socket stream, std::string token, BroadcastReceiver outgoing,
                                                 core::EventSink events, std::shared_ptr<const BridgeSession> session,
                                                 BridgeConfig config, std::shared_ptr<WaitingGreetings> waiting,
                                                 std::shared_ptr<GreetingWait> wait) {
  WaitingPlace place(std::move(waiting), std::move(wait));
  auto result = co_await serve(stream, token, outgoing, events, session, config, place);
  close_stream(stream);
  if (!result) {
    std::move(events).consume(
        core::ev::OverlayStatus{fmt::format("Связь со встроенным оверлеем прервана: {}", result.error())});
  }
}

}  // namespace

Result<std::string> new_bridge_token() {
  std::string bytes(32, '\0');
  platform::fill_random(bytes.data(), bytes.size());
  return hex_encode(bytes);
}

bool bytes_differ_constant_time(std::optional<std::string_view> given, std::string_view expected) {
  if (!given) return true;
  const std::size_t longest = std::max(given->size(), expected.size());
  std::size_t diff = given->size() ^ expected.size();
  for (std::size_t i = 0; i < longest; ++i) {
    const auto a = i < given->size() ? static_cast<unsigned char>((*given)[i]) : 0u;
    const auto b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0u;
    diff |= a ^ b;
  }
  return diff != 0;
}

std::string greeting_not_utf8_error() { return "приветствие не UTF-8"; }
std::string game_session_corrupt_error() { return "игровая сессия повреждена"; }
std::string format_welcome_reply() { return fmt::format("WELCOME\t{}\n", kBridgeProtocol); }

std::optional<std::string> percent_decode_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') {
      out.push_back(bytes[i]);
      continue;
    }
    if (i + 2 >= bytes.size()) return std::nullopt;
    auto decoded = hex_decode(bytes.substr(i + 1, 2));
    if (!decoded) return std::nullopt;
    out += *decoded;
    i += 2;
  }
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_overlay_line(std::string_view line) {
  const auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view kind = line.substr(0, tab);
  const std::string_view rest = line.substr(tab + 1);
  const auto second = rest.find('\t');
  const std::string_view a = rest.substr(0, second);
  const std::string_view b = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  std::string_view label;
  if (kind == "OVERLAY") {
    label = "Оверлей";
  } else if (kind == "NOTICE") {
    label = "Сообщение";
  } else if (kind == "STATE") {
    label = "Состояние";
  } else if (kind == "EVENT") {
    label = "Событие";
  } else {
    return std::nullopt;
  }
  auto decoded_a = percent_decode_text(a);
  auto decoded_b = percent_decode_text(b);
  if (!decoded_a || !decoded_b) return std::nullopt;
  return std::pair(std::string(label), fmt::format("{} — {}", *decoded_a, *decoded_b));
}

std::optional<std::string> session_answer(const std::optional<std::string>& body) {
  if (!body) return std::string("null");
  const auto read = read_json(*body);
  if (!read) return std::nullopt;
  const nlohmann::json& parsed = *read;
  nlohmann::json answer = nlohmann::json::object();
  for (const char* key : {"access_token", "name", "uuid"}) {
    answer[key] = parsed.is_object() && parsed.contains(key) ? parsed.at(key) : nlohmann::json(nullptr);
  }
  return answer.dump();
}

asio::awaitable<Result<void>> serve_bridge_connection(tcp::socket stream, std::string token, BroadcastReceiver outgoing,
                                                      core::EventSink events, std::shared_ptr<const BridgeSession> session,
                                                      BridgeConfig config) {
  WaitingPlace place(nullptr,
                     std::make_shared<GreetingWait>(co_await asio::this_coro::executor, config.greeting_timeout));
  auto result = co_await serve(stream, token, outgoing, events, session, config, place);
  close_stream(stream);
  co_return result;
}

asio::awaitable<void> run_bridge_accept_loop(tcp::acceptor listener, std::string token, BroadcastSender outgoing,
                                             core::EventSink events, std::shared_ptr<const BridgeSession> session,
                                             BridgeConfig config) {
  if (!config.runtime) config.runtime = co_await asio::this_coro::executor;
  auto waiting = std::make_shared<WaitingGreetings>(config.max_pending_greetings);
  for (;;) {
    const asio::any_io_executor strand = asio::make_strand(config.runtime);
    auto accepted = co_await listener.async_accept(strand, use_tuple);
    const boost::system::error_code ec = std::get<0>(accepted);
    tcp::socket stream = std::move(std::get<1>(accepted));
    if (co_await task_aborted()) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;  // a failed accept is dropped
    }
    boost::system::error_code peer_error;
    const auto peer = stream.remote_endpoint(peer_error);
    if (!peer_error && !net::is_loopback_peer(peer.address())) {
      close_stream(stream);
      continue;
    }
    // The greeting wait starts here: a newcomer always gets its turn, and when too many wait the
    // oldest of them is ended instead.
    auto wait = std::make_shared<GreetingWait>(strand, config.greeting_timeout);
    waiting->join(wait, strand);
    spawn_task(strand, run_bridge_connection_task(std::move(stream), token, outgoing.subscribe(strand), events, session,
                                                  config, waiting, std::move(wait)));
  }
}

}  // namespace qb::integration
