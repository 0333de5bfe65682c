#pragma once
// The launcher's HTTP/1.1 client, over plain TCP or TLS 1.2/1.3, used from coroutines.
//
// What every client of the system shares: no proxy (proxy variables are never read), redirects never
// followed (a 3xx is an ordinary response), peer verification against the system trust store plus the
// anchors a caller adds, SNI and host-name verification always for the URL's host (also when the
// addresses come from a pinned list or a custom resolver). The response owns its connection while
// the caller streams the body; dropping the response, or cancelling the task that awaits it, closes
// the connection at once. A response to a request without a body, read to its end, hands a
// keep-alive connection back to its client, and the client's later requests without a body to the
// same scheme, host and port reuse it (one pool per client and runtime); a request with a body always
// opens its own connection and closes it at the end. Dropping the client closes the connections it
// kept.
//
// Beast and the OpenSSL parts stay in the .cpp; this header only needs the awaitable and the URL.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "net/address.hpp"
#include "util/result.hpp"

namespace qb::net {

// What went wrong.
enum class HttpFailure {
  failed,           // the phase's operation failed (refused, reset, bad certificate, malformed reply...)
  timed_out,        // a time limit ran out during the phase
  body_cap,         // the body is longer than the caller allows
  invalid_request,  // the request could not be formed (URL, header); nothing was sent
};

// Where it went wrong, in the order a request passes through the phases.
enum class HttpPhase {
  prepare,  // forming the request
  resolve,  // name resolution
  connect,  // TCP connect
  tls,      // TLS handshake and certificate checks
  send,     // writing the request
  headers,  // reading the status line and headers
  body,     // reading the body
};

struct HttpError {
  HttpFailure failure = HttpFailure::failed;
  HttpPhase phase = HttpPhase::prepare;
  // Which time limit ran out, for a time-out: connect, read (idle) or whole request.
  enum class Limit { none, connect, read, request } limit = Limit::none;
  // The client's own description of the fault. Never holds a header value.
  std::string message;

  bool timed_out() const { return failure == HttpFailure::timed_out; }
  // The connection could not be established: name resolution, TCP connect or TLS (its time-outs too).
  bool connect_failed() const {
    return phase == HttpPhase::resolve || phase == HttpPhase::connect || phase == HttpPhase::tls;
  }
  // No response arrived: every failure before the headers were read.
  bool before_response() const { return phase != HttpPhase::body; }
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

struct HttpHeader {
  std::string name;
  std::string value;
  // A sensitive value (an Authorization token) is never written into an error text or a log.
  bool sensitive = false;
};

struct HttpRequest {
  std::string method = "GET";
  boost::urls::url url;
  // Sent in this order after Host (which the client writes from the URL). Content-Length is the
  // client's when the body is not empty or the method is not GET/HEAD.
  std::vector<HttpHeader> headers;
  std::string body;
};

// A response whose status line and headers have been read; the body is read by the caller.
class HttpResponse {
 public:
  struct Impl;
  explicit HttpResponse(std::unique_ptr<Impl> impl);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();  // closes the connection

  unsigned status() const;
  std::string_view reason() const;
  // Every header field in the order received, values exactly as received.
  const std::vector<std::pair<std::string, std::string>>& headers() const;
  // The first field of that name (compared without case), as received.
  std::optional<std::string_view> header(std::string_view name) const;
  // The exact body length the response declares (Content-Length without chunked coding), if any.
  std::optional<std::uint64_t> content_length() const;

  // Reads the next body bytes into `out`; 0 means the body has ended. Waits at most the client's
  // read limit for the next bytes, and never past the whole-request limit.
  boost::asio::awaitable<HttpResult<std::size_t>> read_some(std::span<char> out);
  // The rest of the body, failing with `body_cap` as soon as it would exceed `cap` bytes (exactly
  // `cap` bytes are accepted).
  boost::asio::awaitable<HttpResult<std::string>> read_body(std::uint64_t cap);
  bool body_done() const;

  // Closes the connection now; later reads fail.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

// Names pinned to fixed addresses: the client connects to these (with the URL's port put in, in
// order) instead of asking the resolver. Host names compare without case.
struct PinnedHost {
  std::string host;
  AddressList addresses;
};

// The settings a client is built from. Fresh defaults: the system resolver, the system trust store,
// no time limits.
struct HttpClientBuilder {
  NameResolver resolver;  // empty: the system resolver, no deadline of its own
  std::vector<PinnedHost> pinned;
  // Extra trust anchors (PEM certificates), trusted beside the system store.
  std::vector<std::string> trust_anchors_pem;
  // Limits; none set means none. connect: name resolution, TCP connect and TLS handshake of one
  // connection. read: the longest wait for the next bytes (and for a write to proceed). request: from
  // the start of a request to the end of its body.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> read_timeout;
  std::optional<std::chrono::milliseconds> request_timeout;
};

class HttpClient {
 public:
  struct Impl;
  explicit HttpClient(std::shared_ptr<const Impl> impl);

  // Sends one request and reads the response's headers. Any status is a response.
  boost::asio::awaitable<HttpResult<HttpResponse>> send(HttpRequest request) const;

 private:
  std::shared_ptr<const Impl> impl_;
};

// Builds a client; fails when a trust anchor cannot be read or TLS cannot be set up.
Result<HttpClient> build_http_client(const HttpClientBuilder& builder);

// "404 Not Found": the code and its standard reason phrase ("" after the code when it has none).
std::string status_text(unsigned status);

// The client's description of an error status, for callers that fail on one: "HTTP 404 Not Found".
std::string status_error_text(const HttpResponse& response);

}  // namespace qb::net
