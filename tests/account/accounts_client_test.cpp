// The accounts-service client against the accounts stand-in: error texts by failure kind, the one
// retry over the system resolver's addresses, endpoint joining and the session-token form.
#include <gtest/gtest.h>

#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include "account/accounts_client.hpp"
#include "account/base_url.hpp"
#include "support/accounts_stand_in.hpp"
#include "support/async_run.hpp"
#include "support/doh_stand_in.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using qb::account::AccountsConfig;
using qb::net::AddressList;
using qb::net::ResolveResult;
using qb::standin::ScriptedReply;
using qb::test::run_async;

const std::string project = "quillbrook.test";
const std::string timeout_text = "Время ожидания службы аккаунтов истекло. Повторите попытку.";
const std::string connect_text = "Не удалось подключиться к службе аккаунтов по HTTPS. Проверьте сеть и системное время.";
const std::string other_text = "Соединение со службой аккаунтов прервалось. Повторите попытку.";

boost::urls::url url_of(const std::string& text) { return boost::urls::url(boost::urls::parse_uri(text).value()); }

AddressList addresses(std::initializer_list<const char*> list) {
  AddressList out;
  for (const char* a : list) out.push_back({asio::ip::make_address(a), 0});
  return out;
}

// What the caller of send_accounts_request sees: the status and body, or the text.
struct Outcome {
  unsigned status = 0;
  std::string body;
  std::string error;
};

class AccountsClientTest : public ::testing::Test {
 protected:
  qb::standin::TestCa ca;
  qb::test::DohStandIn doh{ca};
  qb::test::AccountsStandIn service{ca, {project, "localhost", "127.0.0.1"}};
  std::mutex mutex;
  std::vector<std::string> system_asked;
  ResolveResult system_answer = addresses({"127.0.0.1"});

  AccountsConfig config() {
    AccountsConfig c;
    c.dns.project_host = project;
    c.dns.doh_servers = {doh.authority()};
    c.dns.trust_anchors_pem = {ca.certificate_pem()};
    c.dns.doh_request_timeout = 1s;
    c.dns.system_lookup_timeout = 1s;
    c.dns.cache = std::make_shared<qb::dns::ProjectHostCache>();
    c.dns.system_resolver = [this](std::string name) -> asio::awaitable<ResolveResult> {
      std::lock_guard lock(mutex);
      system_asked.push_back(name);
      co_return system_answer;
    };
    c.trust_anchors_pem = {ca.certificate_pem()};
    c.connect_timeout = 300ms;
    c.request_timeout = 600ms;
    return c;
  }

  Outcome send(const std::string& url, AccountsConfig c) {
    return run_async([](std::string u, AccountsConfig cfg) -> asio::awaitable<Outcome> {
      auto client = qb::account::build_accounts_client(qb::account::accounts_client_builder(cfg), cfg);
      Outcome out;
      if (!client) {
        out.error = client.error();
        co_return out;
      }
      qb::net::HttpRequest request;
      request.method = "POST";
      request.url = url_of(u);
      request.headers = {{"Content-Type", "application/json"},
                         {"Authorization", "Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", true}};
      request.body = R"({"proof":"p"})";
      // Named first: g++ 12 mishandles class temporaries inside a co_await expression.
      qb::account::PreparedAccountsRequest prepared = qb::account::AccountsRequest{*client, request};
      auto response = co_await qb::account::send_accounts_request(std::move(prepared), cfg);
      if (!response) {
        out.error = response.error();
        co_return out;
      }
      out.status = response->status();
      auto body = co_await response->read_body(1 << 16);
      if (!body) {
        out.error = qb::account::accounts_error_text(body.error());
        co_return out;
      }
      out.body = *body;
      co_return out;
    }(url, std::move(c)));
  }

  std::string project_url(const std::string& path) { return "https://" + project + ":" + std::to_string(service.port()) + "/" + path; }
};

TEST_F(AccountsClientTest, ReachesTheServiceThroughTheProjectResolver) {
  doh.answer(project, {{"127.0.0.1", 60}});
  service.script("launcher/start", {ScriptedReply::json(200, R"({"ok":true})")});
  const auto out = send(project_url("launcher/start"), config());
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.status, 200u);
  EXPECT_EQ(out.body, R"({"ok":true})");
  const auto seen = service.requests_to("launcher/start");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"proof":"p"})");
  EXPECT_EQ(seen[0].server_name, project);
  EXPECT_TRUE(system_asked.empty());
}

TEST_F(AccountsClientTest, FailuresTurnIntoTheThreeTexts) {
  // A listener that never speaks TLS, for a time-out while connecting.
  asio::io_context silent_io;
  asio::ip::tcp::acceptor silent(silent_io, {asio::ip::make_address("127.0.0.1"), 0});
  qb::standin::TestCa stranger;
  qb::test::AccountsStandIn untrusted(stranger);
  auto slow = ScriptedReply::json(200, "{}");
  slow.delay_before_headers = 2s;
  auto stalled = ScriptedReply::json(200, std::string(100, ' '));
  stalled.stall_after = 10;
  stalled.stall_for = 2s;
  ScriptedReply hang_up;
  hang_up.close_without_reply = true;
  service.script("slow", {slow});
  service.script("stalled", {stalled});
  service.script("hang-up", {hang_up});
  const auto refused_port = std::to_string(qb::standin::unused_loopback_port());
  struct Case {
    const char* name;
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {"no headers within the whole-request limit", service.base_url("127.0.0.1") + "slow", timeout_text},
      {"body stalls past the whole-request limit", service.base_url("127.0.0.1") + "stalled", timeout_text},
      {"TLS handshake past the connect limit", "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/x",
       timeout_text},
      {"connection refused", "https://127.0.0.1:" + refused_port + "/x", connect_text},
      {"certificate not trusted", untrusted.base_url("127.0.0.1") + "x", connect_text},
      {"name not resolved", "https://nowhere.test:" + refused_port + "/x", connect_text},
      {"closed without a reply", service.base_url("127.0.0.1") + "hang-up", other_text},
  };
  system_answer = AddressList{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = send(c.url, config());
    EXPECT_EQ(out.error, c.text);
  }
  // A request that could not be prepared.
  qb::net::HttpError invalid{qb::net::HttpFailure::invalid_request, qb::net::HttpPhase::prepare, {}, "bad"};
  const auto text = run_async([](qb::net::HttpError e, AccountsConfig c) -> asio::awaitable<std::string> {
    auto sent = co_await qb::account::send_accounts_request(std::unexpected(e), c);
    if (sent) co_return std::string("sent");
    co_return sent.error();
  }(invalid, config()));
  EXPECT_EQ(text, other_text);
}

TEST_F(AccountsClientTest, ConnectionFailureToTheProjectHostIsRetriedOnceOverSystemAddresses) {
  doh.answer(project, {{"127.0.0.2", 60}});  // nothing listens there
  service.script("launcher/game", {ScriptedReply::json(200, R"({"name":"Steve"})")});
  const auto out = send(project_url("launcher/game"), config());
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.body, R"({"name":"Steve"})");
  EXPECT_EQ(system_asked, std::vector<std::string>{project});
  const auto seen = service.requests_to("launcher/game");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].server_name, project);  // the pinned retry still names the project host
  EXPECT_EQ(seen[0].header("authorization"), "Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(seen[0].body, R"({"proof":"p"})");
}

TEST_F(AccountsClientTest, RetryOutcomes) {
  doh.answer(project, {{"127.0.0.2", 60}});
  struct Case {
    const char* name;
    ResolveResult system;
    std::string text;
  };
  const std::string lookup_text = "Не удалось определить адрес quillbrook.test. Проверьте подключение к сети.";
  const Case cases[] = {
      {"system finds nothing", AddressList{}, lookup_text},
      {"system fails", std::unexpected(qb::net::ResolveError{false, "boom"}), lookup_text},
      {"retry refused too", addresses({"127.0.0.3"}), connect_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    system_asked.clear();
    system_answer = c.system;
    const auto out = send(project_url("launcher/poll"), config());
    EXPECT_EQ(out.error, c.text);
    EXPECT_EQ(system_asked.size(), 1u);  // one retry, never a second
  }
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(AccountsClientTest, ConnectTimeOutIsRetriedAndReportedAsATimeOut) {
  asio::io_context silent_io;
  asio::ip::tcp::acceptor silent(silent_io, {asio::ip::make_address("127.0.0.1"), 0});
  doh.answer(project, {{"127.0.0.1", 60}});
  const auto url = "https://" + project + ":" + std::to_string(silent.local_endpoint().port()) + "/launcher/poll";
  const auto out = send(url, config());
  EXPECT_EQ(out.error, timeout_text);
  EXPECT_EQ(system_asked, std::vector<std::string>{project});
}

TEST_F(AccountsClientTest, NothingElseIsRetried) {
  doh.answer(project, {{"127.0.0.1", 60}});
  service.script("launcher/game", {ScriptedReply::json(500, "{}"), ScriptedReply::json(401, "{}")});
  auto first = send(project_url("launcher/game"), config());
  EXPECT_EQ(first.status, 500u);
  auto second = send(project_url("launcher/game"), config());
  EXPECT_EQ(second.status, 401u);
  EXPECT_EQ(service.requests_to("launcher/game").size(), 2u);

  const auto refused = std::to_string(qb::standin::unused_loopback_port());
  // Another host name, and plain http to the project host: the failure is reported at once.
  auto other = send("https://other.test:" + refused + "/x", config());
  EXPECT_EQ(other.error, connect_text);
  auto plain = send("http://" + project + ":" + refused + "/x", config());
  EXPECT_EQ(plain.error, connect_text);
  EXPECT_EQ(system_asked, std::vector<std::string>{"other.test"});  // the ordinary lookup of the other name only
}

TEST_F(AccountsClientTest, RefusedServiceIsRetriedOnceThenReported) {
  doh.answer(project, {{"127.0.0.1", 60}});
  service.script("launcher/start", {ScriptedReply::json(200, "{}")});
  service.refuse_connections();
  const auto out = send(project_url("launcher/start"), config());
  EXPECT_EQ(out.error, connect_text);
  EXPECT_EQ(system_asked, std::vector<std::string>{project});
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(AccountsClientTest, BuildFailureHasItsOwnText) {
  auto builder = qb::account::accounts_client_builder(config());
  builder.trust_anchors_pem = {"-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n"};
  const auto built = qb::account::build_accounts_client(builder, config());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Не удалось создать соединение со службой аккаунтов");
}

TEST(AccountsEndpointUrl, JoinsRelativePaths) {
  const auto base = qb::account::parse_accounts_base_url("https://quillbrook.net").value();
  EXPECT_EQ(base.buffer(), "https://quillbrook.net/");
  EXPECT_EQ(qb::account::accounts_endpoint_url(base, "launcher/start").value().buffer(),
            "https://quillbrook.net/launcher/start");
  const auto bare = boost::urls::url(boost::urls::parse_uri("https://127.0.0.1:8443").value());
  EXPECT_EQ(qb::account::accounts_endpoint_url(bare, "launcher/browser").value().buffer(),
            "https://127.0.0.1:8443/launcher/browser");
  const auto broken = qb::account::accounts_endpoint_url(base, "http://[zz");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Некорректный адрес службы аккаунтов");
}

TEST(SessionToken, AcceptsOnlyTheUrlSafeForm) {
  const std::string good = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";
  ASSERT_EQ(good.size(), 43u);
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {good, true},
      {good.substr(1), false},
      {good + "A", false},
      {good.substr(1) + "+", false},
      {good.substr(1) + "/", false},
      {good.substr(1) + "=", false},
      {good.substr(1) + " ", false},
      {std::string(43, '-'), true},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qb::account::is_session_token(c.text), c.ok) << c.text;
  }
  EXPECT_EQ(qb::account::valid_session_token(good), good);
  EXPECT_EQ(qb::account::valid_session_token(std::string("short")), std::nullopt);
  EXPECT_EQ(qb::account::valid_session_token(std::nullopt), std::nullopt);
}

}  // namespace
