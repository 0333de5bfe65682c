/*
 * Signs the player in through the browser and returns a StoredSession or a text to show.
 * browser_sign_in registers a proof, gets a ticket, opens a loopback listener and then runs two
 * coroutines side by side: one serves the local page with the ticket, the other opens the browser
 * and polls until the service decides. The request body with the proof is the link between the
 * start request and the polls, and the ticket is the link to the browser. The listener has to be
 * listening before the browser is opened, and the poll alone supplies the result.
 */
#include "account/browser_sign_in.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/account_key.hpp"
#include "account/base_url.hpp"
#include "util/async.hpp"
#include "platform/browser.hpp"
#include "storage/settings.hpp"
#include "util/base64.hpp"
#include "util/blocking_pool.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "platform/random.hpp"
#include "util/utf8.hpp"

namespace qb::account {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes an awaited operation hand back its error code as a value instead of throwing it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kExpiredText = "Заявка на вход истекла. Откройте её заново.";
constexpr std::string_view kBadTicketText = "Некорректная заявка на вход";
constexpr std::string_view kBadSessionText = "Некорректная сессия входа";
constexpr std::string_view kPageUnavailableText = "Не удалось открыть локальную страницу входа";

net::HttpRequest json_post(boost::urls::url url, const std::string& body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  return request;
}

// The page server, and afterwards nothing: its end leaves the flow waiting for the poll alone.
asio::awaitable<void> serve_page_then_idle(tcp::acceptor listener, std::string ticket, boost::urls::url browser_url,
                                           SignInPageConfig config) {
  co_await serve_sign_in_page(std::move(listener), std::move(ticket), std::move(browser_url), config);
  // Returning would count as a finished operand of the `||` in browser_sign_in and cancel the
  // poll, so this timer is set to a time that is never reached.
  asio::steady_timer idle(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await idle.async_wait(use_tuple);
}

}  // namespace

Result<std::string> parse_sign_in_ticket(std::string_view body) {
  const auto parsed = read_json(body);
  if (!parsed || !parsed->is_object()) return sign_in_error_text(kBadTicketText);
  const nlohmann::json& value = *parsed;
  const auto ticket = value.find("ticket");
  // The ticket has the same shape as a session token: 43 letters, digits, "-" or "_". The check
  // also keeps quotes, markup and white space out of the text given to the local page. The type is
  // tested first because get_ref throws on a value that is not a string.
  if (ticket == value.end() || !ticket->is_string() || !is_session_token(ticket->get_ref<const std::string&>())) {
    return sign_in_error_text(kBadTicketText);
  }
  return ticket->get<std::string>();
}

Result<StoredSession> parse_sign_in_session(std::string_view body, std::uint64_t now) {
  const auto parsed = read_json(body);
  if (!parsed) return sign_in_error_text(kBadSessionText);
  const nlohmann::json& value = *parsed;
  // Valid JSON that is not an object, such as [], is reported like an object without a name; at
  // this point only unreadable JSON gives the bad session text.
  const auto name = value.is_object() ? value.find("name") : value.end();
  if (!value.is_object() || name == value.end() || !name->is_string()) return sign_in_error_text("Аккаунт без имени");
  if (auto valid = storage::validate_player_name(name->get_ref<const std::string&>()); !valid) {
    return fail(std::move(valid.error()));
  }
  const auto token = value.find("token");
  if (token == value.end() || !token->is_string() || !is_session_token(token->get_ref<const std::string&>())) {
    return sign_in_error_text(kBadSessionText);
  }
  // The default stays when "expires_in" is absent, negative, fractional or not a number. A larger
  // value is cut: with now = 1000 and expires_in = 900000 the lifetime becomes 604800 and the
  // expiry 605800.
  std::uint64_t lifetime = kDefaultSessionLifetime;
  if (const auto expires_in = value.find("expires_in"); expires_in != value.end() && expires_in->is_number_unsigned()) {
    lifetime = std::min(expires_in->get<std::uint64_t>(), kLongestSessionLifetime);
  }
  std::uint64_t expires = 0;
  // On overflow the expiry stays at the largest value; a wrapped sum would be a small number and
  // look like a session that ended long ago.
  if (__builtin_add_overflow(now, lifetime, &expires)) expires = std::numeric_limits<std::uint64_t>::max();
  return StoredSession{name->get<std::string>(), token->get<std::string>(), expires};
}

bool system_addresses_confirmed(const net::AddressList& system, const net::AddressList& project) {
  // The test runs one way only. System {A} against project {A, B} passes, since the project may
  // know more addresses, while system {A, C} fails because of C.
  return std::ranges::all_of(system, [&](const net::SocketAddress& a) { return std::ranges::find(project, a) != project.end(); });
}

asio::awaitable<Result<boost::urls::url>> choose_browser_origin(boost::urls::url base, BrowserSignInConfig config) {
  // A base on some other host is used as it stands, without any lookup.
  if (base.encoded_host() != config.accounts.dns.project_host) co_return base;
  auto [system, project] = co_await dns::lookup_project_host_both_ways(config.accounts.dns);
  // Both lookups must succeed and agree. A failure on either side counts as unconfirmed and leads
  // to the compatibility origin below, just as a foreign address does.
  if (system && project && system_addresses_confirmed(*system, *project)) co_return base;
  auto parsed = boost::urls::parse_uri(config.compatibility_origin);
  if (!parsed) co_return fail("Некорректный адрес службы аккаунтов");
  boost::urls::url origin(*parsed);
  if (origin.path().empty()) origin.set_path_absolute(true);
  co_return origin;
}

asio::awaitable<Result<StoredSession>> poll_browser_sign_in(std::string local_address, AccountsClient client,
                                                            boost::urls::url base, std::string body,
                                                            BrowserSignInConfig config) {
  // The listener is already open here, so a browser that connects before the page server accepts
  // simply waits in the listen queue.
  if (!platform::open_browser(fmt::format("http://{}/", local_address))) {
    co_return sign_in_error_text("Не удалось открыть браузер");
  }
  // Counted on the monotonic clock from the moment the browser was opened, so setting the system
  // time neither shortens nor extends the sign-in.
  const auto deadline = MonotonicClock::now() + config.deadline;
  asio::steady_timer wait(co_await asio::this_coro::executor);
  for (;;) {
    // The deadline is looked at only before a wait: a poll already on its way is still answered.
    if (MonotonicClock::now() >= deadline) co_return sign_in_error_text(kExpiredText);
    // The wait also comes before the first poll. With the default times, a check passed at 294.9 s
    // still waits 2 s and sends its poll at about 296.9 s.
    wait.expires_after(config.poll_wait);
    co_await wait.async_wait(use_tuple);

    auto url = accounts_endpoint_url(base, "launcher/poll");
    if (!url) co_return fail(std::move(url.error()));
    // The client and body are copied in each round, because send_accounts_request takes the
    // prepared request over.
    PreparedAccountsRequest prepared = AccountsRequest{client, json_post(std::move(*url), body)};
    auto response = co_await send_accounts_request(std::move(prepared), config.accounts);
    // A transport failure ends the whole sign-in; the only second attempt is the one inside
    // send_accounts_request.
    if (!response) co_return fail(std::move(response.error()));
    const unsigned status = response->status();
    // Both statuses mean asking again later. They go back through the deadline check, so a service
    // that keeps answering this way cannot hold the loop forever.
    if (status == 202 || status == 429) continue;
    if (status == 410) co_return sign_in_error_text(kExpiredText);
    if (status != 200) co_return sign_in_error_text("Не удалось подтвердить вход в Quillbrook");
    auto reply = co_await response->read_body(kAccountsReplyCap);
    if (!reply) co_return sign_in_error_text(kBadSessionText);
    // The time is taken after the body has arrived, so the lifetime runs from the receipt of the
    // session and not from the start of the sign-in.
    co_return parse_sign_in_session(*reply, unix_time_now());
  }
}

// The steps run in a fixed order: settings and, in old-key mode, the key are checked before the
// first request, the ticket is needed for the page, and the listener's port is needed for the
// address the browser opens. Each failure ends the flow with its own text.
asio::awaitable<Result<StoredSession>> browser_sign_in(bool old_key_mode, BrowserSignInConfig config) {
  auto base = configured_base_url(config.accounts);
  if (!base) co_return fail(std::move(base.error()));
  auto client = build_accounts_client(accounts_client_builder(config.accounts), config.accounts);
  if (!client) co_return fail(std::move(client.error()));

  // The proof: 32 bytes of the system's generator (which cannot fail short of a broken system).
  SortedJson proof_body = SortedJson::object();
  proof_body["proof"] = base64url_encode_unpadded(random_bytes(32));
  // The same text goes out with the start request and with every poll, so the service sees one and
  // the same proof in all of them.
  const std::string body = json_compact(proof_body);

  auto start_url = accounts_endpoint_url(*base, "launcher/start");
  if (!start_url) co_return fail(std::move(start_url.error()));
  net::HttpRequest start = json_post(std::move(*start_url), body);
  if (old_key_mode) {
    auto legacy = legacy_account_origin(config.accounts.legacy_account_origin);
    if (!legacy) co_return fail(std::move(legacy.error()));
    // The key file is read (and protected, when still plain) on the blocking pool, off the runtime's workers.
    auto load_key = [entropy = *legacy, other = *base] { return load_account_key(entropy, other); };
    auto key = co_await run_blocking(blocking_pool().get_executor(), std::move(load_key));
    if (!key) co_return fail(std::move(key.error()));
    // White space around the key, such as a line break left by a text editor, must not get into
    // the header value.
    start.headers.push_back({"Authorization", "Bearer " + std::string(trim_white_space(*key)), true});
  }
  PreparedAccountsRequest prepared = AccountsRequest{*client, std::move(start)};
  auto response = co_await send_accounts_request(std::move(prepared), config.accounts);
  if (!response) co_return fail(std::move(response.error()));
  const unsigned status = response->status();
  if (status == 401) {
    co_return sign_in_error_text("Старый ключ недействителен. Если аккаунт уже перенесён, войдите с паролем.");
  }
  if (status >= 400 && status <= 599) co_return sign_in_error_text("Служба аккаунтов отклонила заявку на вход");
  // 2xx and 3xx alike: a redirect is never followed, its body is read for the ticket.
  auto reply = co_await response->read_body(kAccountsReplyCap);
  if (!reply) co_return sign_in_error_text(kBadTicketText);
  auto ticket = parse_sign_in_ticket(*reply);
  if (!ticket) co_return fail(std::move(ticket.error()));

  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor listener(executor);
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, and the loopback address keeps the page reachable
  // from this computer only.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  listener.open(loopback.protocol(), ec);
  // Each step runs only if the one before it succeeded, so `ec` still holds the first error at the
  // check below.
  if (!ec) listener.bind(loopback, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return sign_in_error_text(kPageUnavailableText);
  // The chosen port is known only after the bind, so it is read back here for the address given to
  // the browser.
  const auto local = listener.local_endpoint(ec);
  if (ec) co_return sign_in_error_text(kPageUnavailableText);
  const std::string local_address = fmt::format("127.0.0.1:{}", local.port());

  // The chosen origin affects only where the browser is sent; the launcher's own polls keep using
  // the base URL.
  auto origin = co_await choose_browser_origin(*base, config);
  if (!origin) co_return fail(std::move(origin.error()));
  auto browser_url = accounts_endpoint_url(*origin, "launcher/browser");
  if (!browser_url) co_return fail(std::move(browser_url.error()));

  // The poll decides the flow; the page server is dropped with it (and its listener closed).
  auto outcome = co_await (poll_browser_sign_in(local_address, *client, *base, body, config) ||
                           serve_page_then_idle(std::move(listener), *ticket, *browser_url, config.page));
  // The page server's side never finishes by itself, so the result is the poll's, at index 0.
  co_return std::move(std::get<0>(outcome));
}

asio::awaitable<Result<StoredSession>> browser_sign_in(bool old_key_mode) {
  return browser_sign_in(old_key_mode, BrowserSignInConfig{});
}

}  // namespace qb::account
