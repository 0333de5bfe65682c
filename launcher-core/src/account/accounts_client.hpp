#pragma once
// The client side of the accounts service: the HTTP client it is reached with, endpoint URLs, the
// request routine with its one retry over the system resolver's addresses, and the fixed texts into
// which client failures turn.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "dns/project_dns.hpp"
#include "net/http_client.hpp"
#include "qb/build_config.hpp"
#include "util/result.hpp"

namespace qb::account {

// What the accounts flows take from outside; the defaults are the system's own.
struct AccountsConfig {
  // The accounts base URL text ("https://" and the project host); checked by parse_accounts_base_url.
  std::string base_url = std::string(build::accounts_base_url);
  // The old account origin (an http URL on 127.0.0.1, never contacted): the entropy of account.key in
  // the old-key sign-in.
  std::string legacy_account_origin = std::string(build::legacy_account_origin);
  // The project host (dns.project_host) and how it is resolved, for the clients and for the retry.
  dns::ProjectDnsConfig dns;
  std::vector<std::string> trust_anchors_pem;  // beside the system store
  std::chrono::milliseconds connect_timeout{8000};
  std::chrono::milliseconds request_timeout{18000};
};

// The configured base URL, parsed and checked anew on every call (accounts_base_url for the built-in
// one); the texts of parse_accounts_base_url.
Result<boost::urls::url> configured_base_url(const AccountsConfig& config);

// One HTTP client for one accounts flow.
struct AccountsClient {
  net::HttpClient http;
};

// A fresh builder as every flow prepares it: ProjectDnsResolver and the config's trust anchors.
net::HttpClientBuilder accounts_client_builder(const AccountsConfig& config = {});

// Finishes a prepared builder: connect and whole-request limits, no redirects, no proxy. Failure:
// "Не удалось создать соединение со службой аккаунтов" (the builder's own error is dropped).
Result<AccountsClient> build_accounts_client(net::HttpClientBuilder builder, const AccountsConfig& config = {});

// The base joined with a relative path by the URL standard's reference resolution. Failure:
// "Некорректный адрес службы аккаунтов".
Result<boost::urls::url> accounts_endpoint_url(const boost::urls::url& base, std::string_view path);

// A request ready to send, with the client it goes out with.
struct AccountsRequest {
  AccountsClient client;
  net::HttpRequest request;
};
// Or the error that arose while it was being prepared.
using PreparedAccountsRequest = std::expected<AccountsRequest, net::HttpError>;

// Sends the request and gives the response whatever its status, or one of the fixed texts. A failed
// connection to the project host over https is retried once with the system resolver's addresses
// pinned; nothing else is retried. The caller reads the status and the body (the body read's errors
// turn into texts with accounts_error_text).
boost::asio::awaitable<Result<net::HttpResponse>> send_accounts_request(PreparedAccountsRequest prepared,
                                                                        AccountsConfig config);
// The same with the system's own config (a plain function: g++ 12 cannot build a defaulted config
// argument inside a co_await expression).
boost::asio::awaitable<Result<net::HttpResponse>> send_accounts_request(PreparedAccountsRequest prepared);

// Time-out first, then a failure to establish the connection, then everything else.
std::string accounts_error_text(const net::HttpError& error);

// Exactly 43 characters of ASCII letters, digits, "-" and "_" (32 bytes of URL-safe base64).
bool is_session_token(std::string_view text);
// The text when present and a session token, else none.
std::optional<std::string> valid_session_token(std::optional<std::string> text);

// The longest reply body read from the accounts service; none of its replies comes anywhere near it.
inline constexpr std::uint64_t kAccountsReplyCap = 1048576;

// The failed result of a sign-in step, carrying its own copy of a fixed text.
inline std::unexpected<std::string> sign_in_error_text(std::string_view text) { return fail(std::string(text)); }

}  // namespace qb::account
