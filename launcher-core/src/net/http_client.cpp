#include "net/http_client.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "util/async.hpp"
#include "util/utf8.hpp"

namespace qb::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Limit = HttpError::Limit;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t header_limit = 64 * 1024;
constexpr std::size_t body_read_buffer = 256 * 1024;
// A connection's read buffer never holds more than a whole header section and one read step: a
// chunk line with endless extensions or a trailer section that never ends fails the read instead of
// filling memory.
constexpr std::size_t connection_buffer_limit = header_limit + body_read_buffer;

struct Deadline {
  Clock::time_point at;
  Limit limit;
};

std::optional<Deadline> earlier(std::optional<Deadline> a, std::optional<Deadline> b) {
  if (!a) return b;
  if (!b) return a;
  return b->at < a->at ? b : a;
}

std::optional<Deadline> after(std::optional<std::chrono::milliseconds> span, Limit limit) {
  if (!span) return std::nullopt;
  return Deadline{Clock::now() + *span, limit};
}

void arm(beast::tcp_stream& stream, const std::optional<Deadline>& deadline) {
  if (deadline) {
    stream.expires_at(deadline->at);
  } else {
    stream.expires_never();
  }
}

HttpError make_error(HttpFailure failure, HttpPhase phase, std::string message, Limit limit = Limit::none) {
  return HttpError{failure, phase, limit, std::move(message)};
}

std::string limit_text(Limit limit) {
  switch (limit) {
    case Limit::connect: return "время подключения истекло";
    case Limit::read: return "сервер слишком долго не присылал данных";
    case Limit::request: return "время запроса истекло";
    case Limit::none: break;
  }
  return "время ожидания истекло";
}

// An error of an I/O step: a time-out of the armed deadline, or the operation's own failure.
HttpError io_error(const boost::system::error_code& ec, HttpPhase phase, const std::optional<Deadline>& deadline,
                   std::string_view what) {
  if (ec == beast::error::timeout) {
    const Limit limit = deadline ? deadline->limit : Limit::none;
    return make_error(HttpFailure::timed_out, phase, fmt::format("{}: {}", what, limit_text(limit)), limit);
  }
  if (ec == asio::error::operation_aborted) {
    return make_error(HttpFailure::failed, phase, fmt::format("{}: запрос отменён", what));
  }
  return make_error(HttpFailure::failed, phase, fmt::format("{}: {}", what, ec.message()));
}

bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

bool is_field_value(std::string_view text) {
  return std::ranges::none_of(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

}  // namespace


namespace {

// One open connection: its stream and the bytes read past the last response (none when reusable).
// Everything that touches it runs on its strand: the request's steps, the stream's time-out handler
// and its end, so no time-out ever races a read or a close.
struct Connection {
  explicit Connection(Strand s) : strand(std::move(s)) {}
  Strand strand;
  std::optional<beast::tcp_stream> plain;
  std::optional<TlsStream> secure;
  beast::flat_buffer buffer{connection_buffer_limit};

  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }

  ~Connection() {
    if (!plain && !secure) return;
    boost::system::error_code ignored;
    lowest().socket().close(ignored);
  }
};

// Ends a connection on its strand, where a time-out handler of its stream may still be queued.
struct EndOnStrand {
  void operator()(Connection* connection) const {
    if (connection->strand.running_in_this_thread()) {
      delete connection;
      return;
    }
    // Should the runtime be gone already, the handler is destroyed unrun, and the connection with it.
    asio::post(connection->strand, [owned = std::unique_ptr<Connection>(connection)] {});
  }
};
using ConnectionPtr = std::unique_ptr<Connection, EndOnStrand>;

// For a runtime that is shutting down: no thread runs it any more, so nothing can race the close.
void end_now(ConnectionPtr connection) { delete connection.release(); }

// Which requests may share a connection: the same client, scheme, host and port.
struct PoolKey {
  std::uint64_t client = 0;
  bool secure = false;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const PoolKey&) const = default;
};

// Idle keep-alive connections of one runtime. It lives as a service of the runtime's execution
// context, so the connections (whose sockets belong to that context) are closed when the context
// shuts down, never after it. A client that goes away closes its kept connections at once (through
// the shelf it holds weakly), so no connection of a flow's client outlives the flow.
class IdleConnections final : public asio::execution_context::service {
 public:
  using key_type = IdleConnections;
  static inline asio::execution_context::id id;  // NOLINT: asio's service identity
  struct Shelf;

  explicit IdleConnections(asio::execution_context& context) : service(context) {}

  static constexpr std::size_t max_idle = 16;
  static constexpr auto max_idle_time = std::chrono::seconds(30);

  void put(PoolKey key, std::weak_ptr<const void> owner, ConnectionPtr connection) {
    std::vector<ConnectionPtr> dropped;
    std::lock_guard lock(mutex_);
    prune(dropped);
    if (idle_.size() >= max_idle) {
      dropped.push_back(std::move(idle_.front().connection));
      idle_.erase(idle_.begin());
    }
    idle_.push_back(Entry{std::move(key), std::move(owner), std::move(connection), Clock::now()});
  }

  ConnectionPtr take(const PoolKey& key) {
    std::vector<ConnectionPtr> dropped;
    std::lock_guard lock(mutex_);
    prune(dropped);
    // Newest first: the connection least likely to have been closed by the server meanwhile.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->key == key) {
        auto connection = std::move(it->connection);
        idle_.erase(std::next(it).base());
        return connection;
      }
    }
    return nullptr;
  }

  std::weak_ptr<Shelf> shelf() const { return shelf_; }

  // Closes every kept connection of that client. The connections are closed under the shelf's
  // lock, so a runtime shutting down meanwhile waits for them and its sockets' services outlive them.
  static void drop_client(Shelf& shelf, std::uint64_t client);

 private:
  struct Entry {
    PoolKey key;
    std::weak_ptr<const void> owner;
    ConnectionPtr connection;
    Clock::time_point since;
  };

 public:
  struct Shelf {
    std::mutex mutex;
    std::vector<Entry> idle;
  };

 private:

  void prune(std::vector<ConnectionPtr>& dropped) {
    const auto now = Clock::now();
    std::erase_if(idle_, [&](Entry& e) {
      if (!e.owner.expired() && now - e.since < max_idle_time) return false;
      dropped.push_back(std::move(e.connection));
      return true;
    });
  }

  void shutdown() override {
    std::lock_guard lock(mutex_);
    for (auto& entry : idle_) end_now(std::move(entry.connection));
    idle_.clear();
  }

  std::shared_ptr<Shelf> shelf_ = std::make_shared<Shelf>();
  std::mutex& mutex_ = shelf_->mutex;
  std::vector<Entry>& idle_ = shelf_->idle;
};

void IdleConnections::drop_client(Shelf& shelf, std::uint64_t client) {
  std::lock_guard lock(shelf.mutex);
  std::erase_if(shelf.idle, [client](const Entry& e) { return e.key.client == client; });
}

IdleConnections& idle_connections(const asio::any_io_executor& executor) {
  return asio::use_service<IdleConnections>(asio::query(executor, asio::execution::context));
}

// A connection that sat idle may have been closed by the server: the end of the stream, or an
// error, waiting on it makes it unfit for a new request. Over TLS the server may also have sent
// records after the response (session tickets), which the next read handles; over plain HTTP any
// unread byte is a reply nobody asked for.
bool still_open(Connection& connection) {
  auto& socket = connection.lowest().socket();
  boost::system::error_code ec;
  const bool was_non_blocking = socket.non_blocking();
  socket.non_blocking(true, ec);
  if (ec) return false;
  char byte = 0;
  const std::size_t n = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  boost::system::error_code restore;
  socket.non_blocking(was_non_blocking, restore);
  if (ec == asio::error::would_block) return true;
  return !ec && n > 0 && connection.secure.has_value();
}

std::atomic<std::uint64_t> next_client_id{1};

}  // namespace

struct HttpClient::Impl {
  HttpClientBuilder settings;
  std::shared_ptr<ssl::context> tls;
  std::uint64_t id = next_client_id.fetch_add(1);
  // The runtimes' shelves this client has left connections on: they close when the client goes.
  mutable std::mutex shelves_mutex;
  mutable std::vector<std::weak_ptr<IdleConnections::Shelf>> shelves;

  void remember(std::weak_ptr<IdleConnections::Shelf> shelf) const {
    std::lock_guard lock(shelves_mutex);
    std::erase_if(shelves, [](const auto& s) { return s.expired(); });
    const bool known = std::ranges::any_of(shelves, [&](const auto& s) {
      return !s.owner_before(shelf) && !shelf.owner_before(s);
    });
    if (!known) shelves.push_back(std::move(shelf));
  }

  ~Impl() {
    for (const auto& weak : shelves) {
      if (auto shelf = weak.lock()) IdleConnections::drop_client(*shelf, id);
    }
  }
};

struct HttpResponse::Impl {
  ConnectionPtr connection;
  std::optional<http::response_parser<http::buffer_body>> parser;
  std::vector<std::pair<std::string, std::string>> headers;
  unsigned status = 0;
  std::string reason;
  std::optional<std::uint64_t> content_length;
  std::optional<Deadline> request_deadline;
  std::optional<std::chrono::milliseconds> read_timeout;
  bool closed = false;
  // Where the connection goes back when the response ended cleanly and the server keeps it open.
  PoolKey key;
  std::weak_ptr<const HttpClient::Impl> owner;
  // Only requests without a body ever take a kept connection, so only theirs are worth keeping: a
  // flow that sends bodies (a sign-in polling every few seconds) would otherwise pile up idle
  // connections to its server that nothing can use.
  bool keepable = false;

  beast::tcp_stream& lowest() { return connection->lowest(); }
  beast::flat_buffer& buffer() { return connection->buffer; }

  void close() {
    if (closed) return;
    closed = true;
    connection.reset();
  }

  // The body has ended: keep the connection for the client's next request when that is safe.
  void finish() {
    if (closed) return;
    const auto client = owner.lock();
    const bool reusable = keepable && parser && parser->is_done() && parser->keep_alive() &&
                          connection->buffer.size() == 0 && client != nullptr;
    if (!reusable) {
      close();
      return;
    }
    closed = true;
    auto& pool = idle_connections(connection->strand);
    pool.put(std::move(key), owner, std::move(connection));
    client->remember(pool.shelf());
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

unsigned HttpResponse::status() const { return impl_->status; }
std::string_view HttpResponse::reason() const { return impl_->reason; }
const std::vector<std::pair<std::string, std::string>>& HttpResponse::headers() const { return impl_->headers; }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : impl_->headers) {
    if (ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const { return impl_->content_length; }
bool HttpResponse::body_done() const { return impl_->parser->is_done(); }
void HttpResponse::close() { impl_->close(); }

namespace {

// One body read, on the connection's strand.
asio::awaitable<HttpResult<std::size_t>> read_body_step(HttpResponse::Impl& self, std::span<char> out) {
  for (;;) {
    auto& body = self.parser->get().body();
    body.data = out.data();
    body.size = out.size();
    body.more = true;
    const auto deadline = earlier(self.request_deadline, after(self.read_timeout, Limit::read));
    arm(self.lowest(), deadline);
    boost::system::error_code ec;
    Connection& connection = *self.connection;
    if (connection.secure) {
      std::tie(ec, std::ignore) = co_await http::async_read_some(*connection.secure, connection.buffer, *self.parser, use_tuple);
    } else {
      std::tie(ec, std::ignore) = co_await http::async_read_some(*connection.plain, connection.buffer, *self.parser, use_tuple);
    }
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      self.close();
      co_return std::unexpected(io_error(ec, HttpPhase::body, deadline, "ошибка чтения тела ответа"));
    }
    const std::size_t got = out.size() - self.parser->get().body().size;
    if (self.parser->is_done()) self.finish();
    if (got > 0 || self.parser->is_done()) co_return got;
  }
}

}  // namespace

asio::awaitable<HttpResult<std::size_t>> HttpResponse::read_some(std::span<char> out) {
  Impl& self = *impl_;
  if (self.parser->is_done()) co_return 0;
  if (self.closed) co_return std::unexpected(make_error(HttpFailure::failed, HttpPhase::body, "соединение уже закрыто"));
  if (out.empty()) co_return std::unexpected(make_error(HttpFailure::invalid_request, HttpPhase::body, "пустой буфер"));
  const Strand strand = self.connection->strand;
  co_return co_await run_on(strand, read_body_step(self, out));
}

asio::awaitable<HttpResult<std::string>> HttpResponse::read_body(std::uint64_t cap) {
  auto too_long = [cap] {
    return make_error(HttpFailure::body_cap, HttpPhase::body, fmt::format("ответ длиннее {} байт", cap));
  };
  if (impl_->content_length && *impl_->content_length > cap) {
    close();
    co_return std::unexpected(too_long());
  }
  std::string body;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    auto got = co_await read_some(chunk);
    if (!got) co_return std::unexpected(std::move(got.error()));
    if (*got == 0) co_return body;
    if (body.size() + *got > cap) {
      close();
      co_return std::unexpected(too_long());
    }
    body.append(chunk.data(), *got);
  }
}

HttpClient::HttpClient(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Result<HttpClient> build_http_client(const HttpClientBuilder& builder) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
    return fail("не удалось настроить TLS");
  }
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return fail("не удалось прочитать системное хранилище сертификатов: " + ec.message());
  for (const auto& pem : builder.trust_anchors_pem) {
    context->add_certificate_authority(asio::buffer(pem), ec);
    if (ec) return fail("не удалось прочитать доверенный сертификат: " + ec.message());
  }
  context->set_verify_mode(ssl::verify_peer);
  auto impl = std::make_shared<HttpClient::Impl>();
  impl->settings = builder;
  impl->tls = std::move(context);
  return HttpClient(std::move(impl));
}

namespace {

// A request formed and checked before any traffic: what goes on the wire and where it goes.
struct PreparedRequest {
  http::request<http::string_body> message;
  bool secure = false;
  std::optional<asio::ip::address> literal;
  std::string host;
  std::uint16_t port = 0;
  bool head = false;
  bool keepable = false;
};

HttpError invalid(std::string text) { return make_error(HttpFailure::invalid_request, HttpPhase::prepare, std::move(text)); }

// A decoded host name must be a name: a NUL or any other control byte would make the resolver, SNI
// and the certificate check each see a different host.
bool is_plain_host_name(std::string_view host) {
  return std::ranges::none_of(host, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

HttpResult<PreparedRequest> prepare_request(HttpRequest& request) {
  PreparedRequest out;
  const auto& url = request.url;
  out.secure = url.scheme_id() == boost::urls::scheme::https;
  if (!out.secure && url.scheme_id() != boost::urls::scheme::http) {
    return std::unexpected(invalid("адрес запроса должен начинаться с http:// или https://"));
  }
  if (!url.has_authority() || url.encoded_host().empty()) return std::unexpected(invalid("в адресе запроса нет узла"));
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      out.literal = asio::ip::make_address_v4(url.host_ipv4_address().to_bytes());
      out.host = out.literal->to_string();
      break;
    case boost::urls::host_type::ipv6:
      out.literal = asio::ip::make_address_v6(url.host_ipv6_address().to_bytes());
      out.host = out.literal->to_string();
      break;
    case boost::urls::host_type::name:
      out.host = ascii_lower(url.host_name());  // the URL standard writes domains in lower case
      if (!is_plain_host_name(out.host)) return std::unexpected(invalid("некорректный узел в адресе запроса"));
      break;
    default: return std::unexpected(invalid("неподдерживаемый узел в адресе запроса"));
  }
  out.port = url.has_port() ? url.port_number() : (out.secure ? 443 : 80);
  if (url.has_port() && out.port == 0) return std::unexpected(invalid("некорректный порт в адресе запроса"));
  if (!is_token(request.method)) return std::unexpected(invalid("некорректный метод запроса"));
  auto& message = out.message;
  message.version(11);
  message.method_string(request.method);
  std::string target(url.encoded_target());
  if (target.empty()) target = "/";
  message.target(target);
  message.set(http::field::host, url.encoded_host_and_port());
  for (const auto& header : request.headers) {
    // Only the name may appear in the text: the value can be a secret.
    if (!is_token(header.name) || !is_field_value(header.value)) {
      std::string text = "некорректный заголовок запроса";
      if (is_token(header.name)) text += " " + header.name;
      return std::unexpected(invalid(std::move(text)));
    }
    if (ascii_iequals(header.name, "host") || ascii_iequals(header.name, "content-length") ||
        ascii_iequals(header.name, "transfer-encoding")) {
      continue;  // the client's own framing
    }
    message.insert(header.name, header.value);
  }
  message.body() = std::move(request.body);
  const bool no_body_method = request.method == "GET" || request.method == "HEAD";
  if (!message.body().empty() || !no_body_method) message.content_length(message.body().size());
  out.head = request.method == "HEAD";
  // Only a request without a body may go over a kept connection: nothing is ever sent twice.
  out.keepable = no_body_method && message.body().empty();
  return out;
}

using ExchangeResult = HttpResult<std::unique_ptr<HttpResponse::Impl>>;

// Resolve, connect, TLS, send and read the headers, all on the connection's strand. `kept` is a
// connection this client kept open, or none.
asio::awaitable<ExchangeResult> exchange_on_strand(std::shared_ptr<const HttpClient::Impl> keep, Strand strand,
                                                   PreparedRequest prepared, ConnectionPtr kept) {
  const HttpClientBuilder& settings = keep->settings;
  const auto request_deadline = after(settings.request_timeout, Limit::request);
  const auto connect_deadline = earlier(request_deadline, after(settings.connect_timeout, Limit::connect));
  const bool secure = prepared.secure;
  const std::string& host = prepared.host;
  const std::uint16_t port = prepared.port;
  auto& message = prepared.message;

  auto response = std::make_unique<HttpResponse::Impl>();
  response->request_deadline = request_deadline;
  response->read_timeout = settings.read_timeout;
  response->key = PoolKey{keep->id, secure, host, port};
  response->owner = keep;
  response->keepable = prepared.keepable;
  // Should the server have dropped the kept connection meanwhile, the request goes once more over a
  // fresh one.
  bool reused = kept != nullptr;
  response->connection = std::move(kept);

  for (;;) {
    if (!response->connection) {
      // Addresses: an IP literal, a pinned list, or the resolver.
      AddressList addresses;
      if (prepared.literal) {
        addresses.push_back(SocketAddress{*prepared.literal, 0});
      } else {
        auto pinned = std::ranges::find_if(settings.pinned, [&](const PinnedHost& p) { return ascii_iequals(p.host, host); });
        if (pinned != settings.pinned.end()) {
          addresses = pinned->addresses;
        } else {
          NameResolver resolver = settings.resolver;
          if (!resolver) resolver = system_name_resolver();
          ResolveResult found;
          if (connect_deadline) {
            asio::steady_timer timer(strand, connect_deadline->at);
            auto outcome = co_await (resolver(host) || timer.async_wait(use_tuple));
            if (outcome.index() == 1) {
              co_return std::unexpected(make_error(HttpFailure::timed_out, HttpPhase::resolve,
                                                   fmt::format("разрешение имени {}: {}", host, limit_text(connect_deadline->limit)),
                                                   connect_deadline->limit));
            }
            found = std::move(std::get<0>(outcome));
          } else {
            found = co_await resolver(host);
          }
          if (!found) {
            HttpFailure failure = HttpFailure::failed;
            if (found.error().timed_out) failure = HttpFailure::timed_out;
            co_return std::unexpected(make_error(failure, HttpPhase::resolve,
                                                 fmt::format("не удалось разрешить имя {}: {}", host, found.error().text)));
          }
          addresses = std::move(*found);
        }
      }
      if (addresses.empty()) {
        co_return std::unexpected(make_error(HttpFailure::failed, HttpPhase::resolve,
                                             fmt::format("имя {} не разрешилось ни в один адрес", host)));
      }
      std::vector<tcp::endpoint> endpoints;
      for (const auto& address : addresses) endpoints.emplace_back(address.address, port);

      response->connection = ConnectionPtr(new Connection(strand));
      if (secure) {
        response->connection->secure.emplace(strand, *keep->tls);
      } else {
        response->connection->plain.emplace(strand);
      }
      auto& lowest = response->lowest();

      arm(lowest, connect_deadline);
      {
        auto [ec, endpoint] = co_await lowest.async_connect(endpoints, use_tuple);
        if (ec) {
          co_return std::unexpected(io_error(ec, HttpPhase::connect, connect_deadline,
                                             fmt::format("не удалось подключиться к {} (порт {})", host, port)));
        }
      }

      if (secure) {
        SSL* handle = response->connection->secure->native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(handle);
        bool named = false;
        if (prepared.literal) {
          named = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
        } else {
          // SNI is for names only; IP literals are verified against the certificate's IP entries. A
          // certificate without a name entry never matches through its subject's common name.
          X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
          named = SSL_set_tlsext_host_name(handle, host.c_str()) == 1 &&
                  X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
        }
        // Without the name to check, any certificate of the trust store would pass.
        if (!named) {
          co_return std::unexpected(make_error(HttpFailure::failed, HttpPhase::tls,
                                               fmt::format("ошибка TLS с {}: имя узла не принято для проверки", host)));
        }
        arm(lowest, connect_deadline);
        auto [ec] = co_await response->connection->secure->async_handshake(ssl::stream_base::client, use_tuple);
        if (ec) {
          const long verify = SSL_get_verify_result(handle);
          if (ec != beast::error::timeout && verify != X509_V_OK) {
            co_return std::unexpected(make_error(HttpFailure::failed, HttpPhase::tls,
                                                 fmt::format("сертификат {} не принят: {}", host, X509_verify_cert_error_string(verify))));
          }
          co_return std::unexpected(io_error(ec, HttpPhase::tls, connect_deadline, fmt::format("ошибка TLS с {}", host)));
        }
      }
    }
    auto& lowest = response->lowest();

    {
      const auto deadline = earlier(request_deadline, after(settings.read_timeout, Limit::read));
      arm(lowest, deadline);
      boost::system::error_code ec;
      if (secure) {
        std::tie(ec, std::ignore) = co_await http::async_write(*response->connection->secure, message, use_tuple);
      } else {
        std::tie(ec, std::ignore) = co_await http::async_write(*response->connection->plain, message, use_tuple);
      }
      if (ec) {
        if (reused) {  // the kept connection was dropped by the server: once more on a fresh one
          reused = false;
          response->connection.reset();
          continue;
        }
        co_return std::unexpected(io_error(ec, HttpPhase::send, deadline, "ошибка отправки запроса"));
      }
    }

    {
      boost::system::error_code ec;
      std::optional<Deadline> deadline;
      for (int interim = 0;; ++interim) {
        if (interim == 8) {
          co_return std::unexpected(make_error(HttpFailure::failed, HttpPhase::headers, "слишком много промежуточных ответов"));
        }
        auto& parser = response->parser.emplace();
        parser.header_limit(header_limit);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        if (prepared.head) parser.skip(true);
        deadline = earlier(request_deadline, after(settings.read_timeout, Limit::read));
        arm(lowest, deadline);
        if (secure) {
          std::tie(ec, std::ignore) = co_await http::async_read_header(*response->connection->secure, response->buffer(), parser, use_tuple);
        } else {
          std::tie(ec, std::ignore) = co_await http::async_read_header(*response->connection->plain, response->buffer(), parser, use_tuple);
        }
        // Interim responses (100 Continue, 103 Early Hints) come before the real one: skip them.
        const unsigned code = ec ? 0u : parser.get().result_int();
        if (code < 100 || code >= 200 || code == 101) break;
      }
      auto& parser = *response->parser;
      if (ec && ec != beast::error::timeout && reused) {
        reused = false;
        response->connection.reset();
        continue;
      }
      if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        co_return std::unexpected(make_error(HttpFailure::failed, HttpPhase::headers, "сервер закрыл соединение, не ответив"));
      }
      if (ec) co_return std::unexpected(io_error(ec, HttpPhase::headers, deadline, "ошибка чтения ответа"));
      const auto& head = parser.get();
      response->status = head.result_int();
      response->reason = std::string(head.reason());
      for (const auto& field : head) {
        response->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      if (!parser.chunked() && parser.content_length()) response->content_length = *parser.content_length();
      // Body reads take their size from the buffer's spare room, which the header read leaves at a
      // few KiB; large bodies stream far faster in bigger reads.
      response->buffer().reserve(body_read_buffer);
      if (parser.is_done()) response->finish();
    }
    break;
  }
  co_return std::move(response);
}

}  // namespace

asio::awaitable<HttpResult<HttpResponse>> HttpClient::send(HttpRequest request) const {
  const auto keep = impl_;  // the settings outlive this request even if the client handle goes away
  const auto executor = co_await asio::this_coro::executor;
  auto prepared = prepare_request(request);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));

  // A request without a body may go over a connection this client kept open.
  ConnectionPtr kept;
  if (prepared->keepable) {
    auto& pool = idle_connections(executor);
    const PoolKey key{keep->id, prepared->secure, prepared->host, prepared->port};
    for (auto candidate = pool.take(key); candidate; candidate = pool.take(key)) {
      if (still_open(*candidate)) {
        kept = std::move(candidate);
        break;
      }
    }
  }
  // The request's work is a task tree of its own: on the kept connection's strand, or a new one.
  Strand strand = kept ? kept->strand : new_strand(executor);
  auto exchanged = co_await run_on(strand, exchange_on_strand(keep, strand, std::move(*prepared), std::move(kept)));
  if (!exchanged) co_return std::unexpected(std::move(exchanged.error()));
  co_return HttpResponse(std::move(*exchanged));
}

std::string status_text(unsigned status) {
  // Beast also names three codes that only some servers use and no standard registers: they have
  // no standard phrase.
  if (status == 444 || status == 499 || status == 599) return std::to_string(status);
  const auto phrase = http::obsolete_reason(static_cast<http::status>(status));
  if (phrase == "<unknown-status>") return std::to_string(status);
  return fmt::format("{} {}", status, std::string_view(phrase.data(), phrase.size()));
}

std::string status_error_text(const HttpResponse& response) { return "HTTP " + status_text(response.status()); }

}  // namespace qb::net
