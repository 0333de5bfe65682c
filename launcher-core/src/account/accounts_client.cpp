/*
 * Prepares requests to the accounts service, sends them and turns client failures into fixed texts
 * for the player. A flow takes a builder from accounts_client_builder, finishes it with
 * build_accounts_client, joins a path to the base URL and hands client and request together to
 * send_accounts_request. When the connection to the project host fails, that routine asks the
 * system resolver for addresses and repeats the request through a second client. Nothing is kept
 * between calls: the config and the prepared request carry it all.
 */
#include "account/accounts_client.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "account/base_url.hpp"

namespace qb::account {

namespace asio = boost::asio;

namespace {
constexpr std::string_view build_failed_text = "Не удалось создать соединение со службой аккаунтов";
}

Result<boost::urls::url> configured_base_url(const AccountsConfig& config) {
  return parse_accounts_base_url(config.base_url);
}

net::HttpClientBuilder accounts_client_builder(const AccountsConfig& config) {
  net::HttpClientBuilder builder;
  builder.resolver = dns::project_dns_resolver(config.dns);
  builder.trust_anchors_pem = config.trust_anchors_pem;
  return builder;
}

Result<AccountsClient> build_accounts_client(net::HttpClientBuilder builder, const AccountsConfig& config) {
  // Redirects and proxies are never used by the client, whatever the builder holds.
  builder.connect_timeout = config.connect_timeout;
  builder.request_timeout = config.request_timeout;
  auto client = net::build_http_client(builder);
  if (!client) return fail(std::string(build_failed_text));
  return AccountsClient{std::move(*client)};
}

Result<boost::urls::url> accounts_endpoint_url(const boost::urls::url& base, std::string_view path) {
  auto reference = boost::urls::parse_uri_reference(path);
  if (!reference) return fail("Некорректный адрес службы аккаунтов");
  boost::urls::url joined;
  // The reference has no leading slash and the checked base has the path "/", so "launcher/poll"
  // becomes "/launcher/poll" on the same host.
  if (!boost::urls::resolve(base, *reference, joined)) return fail("Некорректный адрес службы аккаунтов");
  return joined;
}

std::string accounts_error_text(const net::HttpError& error) {
  if (error.timed_out()) return "Время ожидания службы аккаунтов истекло. Повторите попытку.";
  if (error.connect_failed()) {
    return "Не удалось подключиться к службе аккаунтов по HTTPS. Проверьте сеть и системное время.";
  }
  return "Соединение со службой аккаунтов прервалось. Повторите попытку.";
}

asio::awaitable<Result<net::HttpResponse>> send_accounts_request(PreparedAccountsRequest prepared,
                                                                 AccountsConfig config) {
  // An error from preparing the request gets the same texts as one from sending it, so callers
  // handle a single failure path.
  if (!prepared) co_return fail(accounts_error_text(prepared.error()));
  // Every request of the system has a fixed body, so a copy is always kept for the retry.
  const net::HttpRequest copy = prepared->request;
  auto first = co_await prepared->client.http.send(std::move(prepared->request));
  if (first) co_return std::move(*first);

  const std::string& project_host = config.dns.project_host;
  // Only a failure to establish the connection qualifies: after an exchange that broke midway the
  // service may already have acted on the request, and sending it again would repeat the action.
  const bool retry = first.error().connect_failed() && copy.url.scheme() == "https" &&
                     copy.url.encoded_host() == project_host;
  if (!retry) co_return fail(accounts_error_text(first.error()));

  auto found = co_await dns::lookup_project_host_system(config.dns);
  if (!found || found->empty()) {
    co_return fail("Не удалось определить адрес " + project_host + ". Проверьте подключение к сети.");
  }
  // Starts from an empty builder, because accounts_client_builder would put the project resolver
  // back in place of the pinned addresses. The trust anchors therefore have to be copied in again.
  net::HttpClientBuilder builder;
  builder.pinned = {net::PinnedHost{project_host, std::move(*found)}};
  builder.trust_anchors_pem = config.trust_anchors_pem;
  auto client = build_accounts_client(std::move(builder), config);
  if (!client) co_return fail(std::move(client.error()));
  auto second = co_await client->http.send(copy);
  if (!second) co_return fail(accounts_error_text(second.error()));
  co_return std::move(*second);
}

asio::awaitable<Result<net::HttpResponse>> send_accounts_request(PreparedAccountsRequest prepared) {
  return send_accounts_request(std::move(prepared), AccountsConfig{});
}

bool is_session_token(std::string_view text) {
  // 32 bytes are 256 bits, and at 6 bits a character they take 43 characters once the padding is
  // left off.
  return text.size() == 43 && std::ranges::all_of(text, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

std::optional<std::string> valid_session_token(std::optional<std::string> text) {
  if (text && is_session_token(*text)) return text;
  return std::nullopt;
}

}  // namespace qb::account
