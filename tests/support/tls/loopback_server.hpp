#pragma once
// A real HTTP/1.1 server on loopback, over TLS (certificate from a TestCa) or plain TCP, for the
// stand-in peers of the tests and tools. It runs on its own thread; every request is recorded with
// its headers, body and the TLS server name the client asked for, and answered by a handler that
// returns a scripted reply: status, headers, body, framing, delays before the headers or in the middle
// of the body, a dropped connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tls/test_ca.hpp"

namespace qb::standin {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  Fields headers;      // in the order received
  std::string body;
  std::string server_name;  // the TLS SNI, empty when none was sent or the server is plain
  // The first header of that name (without case), or none.
  std::optional<std::string> header(std::string_view name) const;
  std::string path() const;   // the target up to "?"
  std::string query() const;  // after "?", or empty
};

struct ScriptedReply {
  unsigned status = 200;
  std::string reason;  // empty: the standard phrase
  Fields headers;
  std::string body;
  enum class Framing { content_length, chunked, close_delimited } framing = Framing::content_length;
  // Written as the Content-Length value instead of the body's size (framing content_length).
  std::optional<std::string> content_length;
  std::chrono::milliseconds delay_before_headers{0};
  // Interim responses written before the real one (e.g. 100, 103), each with no fields.
  std::vector<unsigned> interim_statuses;
  // After this many body bytes the server stalls for stall_for, then sends the rest, or closes the
  // connection when drop_after_stall is set.
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds stall_for{0};
  bool drop_after_stall = false;
  // Reads the request, then closes the connection without a reply.
  bool close_without_reply = false;

  static ScriptedReply json(unsigned status, std::string body);
  static ScriptedReply text(unsigned status, std::string body);
};

using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

struct ServerOptions {
  // TLS when set: the server presents a certificate issued by it for `names` (or `certificate`).
  const TestCa* ca = nullptr;
  std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
  std::optional<IssuedCertificate> certificate;
  std::string bind_address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: an ephemeral port
};

class LoopbackServer {
 public:
  LoopbackServer(ServerOptions options, Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:port" (or http, or the bracketed IPv6 bind address).
  std::string origin() const;
  // The same with another host name, e.g. "localhost".
  std::string origin_for(std::string_view host) const;

  void set_handler(Handler handler);
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t connection_count() const;
  // Connections the client closed while the server was stalling in the middle of a body.
  std::size_t closed_during_stall() const;
  // Waits until pred() holds (checked after every change of the records), at most `limit`.
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) const;

  // Closes the listening socket: later connections are refused.
  void stop_accepting();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A loopback port with nothing listening on it (bound once, then released): connections are refused.
std::uint16_t unused_loopback_port();

}  // namespace qb::standin
