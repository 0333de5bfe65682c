// Browser sign-in against the accounts stand-in: the start replies, the choice of the browser origin,
// the poll sequences and the session the poll reply gives, and dropping a flow while its page is open
// (and its browser still runs).
// The browser here is a small program named through BROWSER that only notes the address it was given.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "account/browser_sign_in.hpp"
#include "support/accounts_stand_in.hpp"
#include "support/async_run.hpp"
#include "support/browser.hpp"
#include "support/doh_stand_in.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using qb::account::BrowserSignInConfig;
using qb::account::StoredSession;
using qb::net::AddressList;
using qb::net::ResolveResult;
using qb::standin::ScriptedReply;

const std::string project = "quillbrook.test";
// The length matters: StartReplies refuses this ticket with one more letter, and refuses 42
// letters followed by a plus sign, which has the right length but a wrong character.
const std::string ticket(43, 'T');
// 42 letters and a digit make 43 characters. PollReplyRules drops the digit and expects the
// remaining 42 to be refused, so the length here must stay as it is.
const std::string token = std::string(42, 's') + "1";
// Expected in two cases: the service answers a poll with 410, or the launcher's own deadline
// passes while the polls are still pending.
const std::string expired_text = "Заявка на вход истекла. Откройте её заново.";
const std::string bad_ticket_text = "Некорректная заявка на вход";
const std::string old_key_text = "Старый ключ недействителен. Если аккаунт уже перенесён, войдите с паролем.";
const std::string name_rule_text = "ник должен содержать 3–16 символов: латинские буквы, цифры или _";

// parse_uri gives a view into the text, and building a url from it copies the characters, so the
// result outlives the argument. A text that does not parse makes value() throw and fails the test.
boost::urls::url url_of(const std::string& text) { return boost::urls::url(boost::urls::parse_uri(text).value()); }

// The port stays 0 because the system resolver in config() is asked for a host alone and has no
// port to give back. make_address throws on a misspelt literal.
AddressList addresses(std::initializer_list<const char*> list) {
  AddressList out;
  for (const char* a : list) out.push_back({asio::ip::make_address(a), 0});
  return out;
}

// The name goes into the JSON without escaping, so a quote or a backslash in it would break the
// body.
std::string session_body(const std::string& name = "Steve_01") {
  return R"({"name":")" + name + R"(","token":")" + token + R"(","expires_in":3600})";
}

// Member order matters: doh and service are built from ca, so ca has to be declared before them,
// and it is destroyed after them. The resolver made by config() captures the fixture, so each flow
// has to end before the test body does.
class BrowserSignInTest : public ::testing::Test {
 protected:
  qb::test::IsolatedUser user;
  qb::test::TempDir dir;
  qb::standin::TestCa ca;
  qb::test::DohStandIn doh{ca};
  qb::test::AccountsStandIn service{ca, {project, "localhost", "127.0.0.1"}};
  std::mutex mutex;
  // The resolver reads this when it is called, not when config() is built, so a test can change
  // the answer between runs.
  ResolveResult system_answer = addresses({"127.0.0.1"});
  // The "browser": notes the address it was opened at.
  qb::test::EnvGuard browser{"BROWSER", nullptr};

  // Sets up a sign-in that succeeds with no further scripting: the start gives the ticket and the
  // first poll confirms. Tests replace just the route they are about. They count on the last
  // scripted reply being repeated, as StartReplies signs in twice on this one poll reply.
  void SetUp() override {
    // Written beside and renamed, so a test never reads it half written.
    const std::string opened = (dir / "opened").string();
    // The paths stand in single quotes in the shell line, so the temporary directory must not have
    // a quote in its name. The rename comes after && and so happens only once the note has been
    // written.
    qb::test::write_text(dir / "browser.sh",
                         "#!/bin/sh\necho \"$1\" > '" + opened + ".part' && mv '" + opened + ".part' '" + opened + "'\n");
    std::filesystem::permissions(dir / "browser.sh", std::filesystem::perms::owner_all);
    ::setenv("BROWSER", (dir / "browser.sh").c_str(), 1);
    service.script("launcher/start", {ScriptedReply::json(200, R"({"ticket":")" + ticket + R"("})")});
    service.script("launcher/poll", {ScriptedReply::json(200, session_body())});
  }

  // The address the browser was opened at; the opener returns before the browser has run, so this
  // waits for its note.
  std::string opened_address() {
    // The steady clock keeps the ten seconds honest if the wall clock is changed. The file exists
    // under its final name only after the rename, so seeing it means the whole address is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir / "opened") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The text still has the newline that echo adds, which callers must allow for when they
    // compare the end.
    return qb::test::read_text(dir / "opened");
  }

  BrowserSignInConfig config(const std::string& base_host = "127.0.0.1") {
    BrowserSignInConfig c;
    c.accounts.base_url = "https://" + base_host + ":" + std::to_string(service.port());
    c.accounts.dns.project_host = project;
    c.accounts.dns.doh_servers = {doh.authority()};
    c.accounts.dns.trust_anchors_pem = {ca.certificate_pem()};
    c.accounts.dns.doh_request_timeout = 1s;
    c.accounts.dns.system_lookup_timeout = 1s;
    // A new cache for each call keeps one run's addresses out of the next. BrowserOrigin needs
    // this: its rows give the same host different answers, and a shared cache could serve the
    // first one again.
    c.accounts.dns.cache = std::make_shared<qb::dns::ProjectHostCache>();
    // The lock is held only while the answer is copied out, with no suspension in between. The
    // closure holds a pointer to the fixture, not a copy of the answer.
    c.accounts.dns.system_resolver = [this](std::string) -> asio::awaitable<ResolveResult> {
      std::lock_guard lock(mutex);
      co_return system_answer;
    };
    c.accounts.trust_anchors_pem = {ca.certificate_pem()};
    c.accounts.connect_timeout = 1s;
    c.accounts.request_timeout = 2s;
    c.compatibility_origin = "https://203.0.113.10";
    // The short wait lets the row with four polls finish far inside the five-second deadline.
    // Tests that need a slower rhythm or an earlier end change these two values on their own copy.
    c.poll_wait = 5ms;
    c.deadline = 5s;
    return c;
  }

  qb::Result<StoredSession> sign_in(BrowserSignInConfig c, bool old_key_mode = false) {
    return qb::test::run_async(qb::account::browser_sign_in(old_key_mode, std::move(c)));
  }
};

TEST_F(BrowserSignInTest, StartReplies) {
  auto redirect = ScriptedReply::json(302, R"({"ticket":")" + ticket + R"("})");
  redirect.headers = {{"Location", "https://elsewhere.test/"}};
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string error;  // empty: signed in
  };
  const std::vector<Case> cases = {
      {"ticket and other keys", ScriptedReply::json(200, R"({"ticket":")" + ticket + R"(","expires_in":300})"), ""},
      {"a redirect is read for its body", redirect, ""},
      {"ticket of 44", ScriptedReply::json(200, R"({"ticket":")" + ticket + R"(A"})"), bad_ticket_text},
      {"ticket with +", ScriptedReply::json(200, R"({"ticket":")" + std::string(42, 'T') + R"(+"})"), bad_ticket_text},
      {"ticket a number", ScriptedReply::json(200, R"({"ticket":12})"), bad_ticket_text},
      {"not JSON", ScriptedReply::text(200, "ticket"), bad_ticket_text},
      {"an array", ScriptedReply::json(200, "[]"), bad_ticket_text},
      {"401 without the old key", ScriptedReply::json(401, "{}"), old_key_text},
      {"403", ScriptedReply::json(403, "{}"), "Служба аккаунтов отклонила заявку на вход"},
      {"503", ScriptedReply::json(503, "{}"), "Служба аккаунтов отклонила заявку на вход"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the start is scripted anew. Rows with a good ticket go on to the confirming poll from
    // SetUp, and the others have to end before it with their own message.
    service.script("launcher/start", {c.reply});
    auto result = sign_in(config());
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->name, "Steve_01");
      EXPECT_EQ(result->token, token);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Every start carried a fresh proof, as JSON, and the poll the very same body.
  const auto starts = service.requests_to("launcher/start");
  // Ten rows must leave exactly ten starts, which also shows that a refused start, even a 503, is
  // not sent a second time.
  ASSERT_EQ(starts.size(), cases.size());
  EXPECT_EQ(starts[0].header("content-type"), "application/json");
  EXPECT_FALSE(starts[0].header("authorization"));
  EXPECT_NE(starts[0].body, starts[1].body);
  const auto body = nlohmann::json::parse(starts[0].body);
  EXPECT_EQ(body.size(), 1u);
  EXPECT_EQ(body["proof"].get<std::string>().size(), 43u);
  // The first row signs in, so the first poll belongs to the first start and the two bodies can be
  // compared. With no poll recorded, at() throws and fails the test instead of reading past the
  // end.
  EXPECT_EQ(service.requests_to("launcher/poll").at(0).body, starts[0].body);
}

TEST_F(BrowserSignInTest, OldKeyModeSendsTheKeyAndTakes401AsAStaleKey) {
  const std::string key(40, 'k');
  // The spaces and the newline around the key are deliberate: the header expected below has the
  // bare key, so the file's text must be trimmed before it is sent.
  qb::test::write_text(user.local_app_data() / "Quillbrook/account.key", "  " + key + "\n");
  auto signed_in = sign_in(config(), true);
  ASSERT_TRUE(signed_in) << signed_in.error();
  const auto starts = service.requests_to("launcher/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].header("authorization"), "Bearer " + key);

  service.script("launcher/start", {ScriptedReply::json(401, "{}")});
  auto stale = sign_in(config(), true);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), old_key_text);

  // With the file gone the message asks for a key to be set up, unlike the 401 above, where a key
  // was sent and found stale.
  std::filesystem::remove(user.local_app_data() / "Quillbrook/account.key");
  auto missing = sign_in(config(), true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Аккаунт Quillbrook не настроен. Нужен персональный ключ доступа.");
}

TEST_F(BrowserSignInTest, PollSequences) {
  // The body says nothing useful, so the outcome can come only from the HTTP status.
  auto with_body = [](unsigned status) { return ScriptedReply::json(status, R"({"status":"x"})"); };
  struct Case {
    const char* name;
    std::vector<ScriptedReply> replies;
    std::size_t polls;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"pending, throttled, then confirmed", {with_body(202), with_body(429), with_body(202), ScriptedReply::json(200, session_body())}, 4, ""},
      {"expired", {with_body(202), with_body(410)}, 2, expired_text},
      {"refused", {with_body(403)}, 1, "Не удалось подтвердить вход в Quillbrook"},
      {"server error is not repeated", {with_body(500)}, 1, "Не удалось подтвердить вход в Quillbrook"},
      {"a body that is not JSON", {ScriptedReply::text(200, "{")}, 1, "Некорректная сессия входа"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = service.requests_to("launcher/poll").size();
    service.script("launcher/poll", c.replies);
    auto result = sign_in(config());
    EXPECT_EQ(service.requests_to("launcher/poll").size() - before, c.polls);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(BrowserSignInTest, PendingUntilTheDeadline) {
  service.script("launcher/poll", {ScriptedReply::json(202, "{}")});
  auto c = config();
  c.deadline = 150ms;
  // 150 ms at 20 ms a poll leaves room for about seven polls, yet only two are asked for below, so
  // a slow machine still passes.
  c.poll_wait = 20ms;
  auto result = sign_in(c);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), expired_text);
  EXPECT_GE(service.requests_to("launcher/poll").size(), 2u);
}

TEST_F(BrowserSignInTest, FailedPollEndsTheFlowWithoutAnotherTry) {
  ScriptedReply hang_up;
  // The connection closes with no status at all. Unlike 202 or 429 this ends the flow, though most
  // of the five seconds are left.
  hang_up.close_without_reply = true;
  service.script("launcher/poll", {hang_up});
  auto result = sign_in(config());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Соединение со службой аккаунтов прервалось. Повторите попытку.");
  EXPECT_EQ(service.requests_to("launcher/poll").size(), 1u);
}

TEST_F(BrowserSignInTest, TheBrowserIsOpenedAtTheLocalPageOnly) {
  ASSERT_TRUE(sign_in(config()));
  const std::string opened = opened_address();
  EXPECT_TRUE(opened.starts_with("http://127.0.0.1:")) << opened;
  // The slash is the last character before echo's newline, so the address has no query or fragment
  // that could carry anything.
  EXPECT_TRUE(opened.ends_with("/\n")) << opened;
  EXPECT_EQ(opened.find(ticket), std::string::npos);

  ::setenv("BROWSER", (dir / "no-such-browser").c_str(), 1);
  auto failed = sign_in(config());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Не удалось открыть браузер");
}

TEST(SignInSession, PollReplyRules) {
  // The time is passed in, so expiry can be checked to the second without a server or a clock.
  const std::uint64_t now = 1000000;
  const std::string t = R"(,"token":")" + token + R"(")";
  struct Case {
    std::string body;
    std::uint64_t expires;  // 0: an error
    std::string error;
  };
  // A whole number of seconds is used up to 604800: 3600 gives 1003600 and 999999 gives 1604800. A
  // negative, fractional, quoted or absent value falls back to 28800, but 0 is kept. The name is
  // checked before the token: a body with a bad token and no name reports the name.
  const std::vector<Case> cases = {
      {R"({"name":"Steve_01")" + t + R"(,"expires_in":3600})", now + 3600, ""},
      {R"({"name":"Steve_01")" + t + R"(,"expires_in":999999})", now + 604800, ""},
      {R"({"name":"Steve_01")" + t + R"(,"expires_in":604800})", now + 604800, ""},
      {R"({"name":"Steve_01")" + t + R"(,"expires_in":-5})", now + 28800, ""},
      {R"({"name":"Steve_01")" + t + R"(,"expires_in":1.5})", now + 28800, ""},
      {R"({"name":"Steve_01")" + t + R"(,"expires_in":"3600"})", now + 28800, ""},
      {R"({"name":"Steve_01")" + t + R"(})", now + 28800, ""},
      {R"({"name":"Steve_01")" + t + R"(,"expires_in":0})", now, ""},
      {R"({"name":"ab")" + t + R"(})", 0, name_rule_text},
      {R"({"name":")" + std::string(17, 'a') + R"(")" + t + R"(})", 0, name_rule_text},
      {R"({"name":"Steve-01")" + t + R"(})", 0, name_rule_text},
      {R"({"token":"x"})", 0, "Аккаунт без имени"},
      {R"({})", 0, "Аккаунт без имени"},
      {R"({"name":7)" + t + R"(})", 0, "Аккаунт без имени"},
      {R"("Steve_01")", 0, "Аккаунт без имени"},
      {R"({"name":"Steve_01","token":")" + std::string(42, 's') + R"("})", 0, "Некорректная сессия входа"},
      {R"({"name":"Steve_01"})", 0, "Некорректная сессия входа"},
      {"{", 0, "Некорректная сессия входа"},
  };
  for (const auto& c : cases) {
    auto session = qb::account::parse_sign_in_session(c.body, now);
    if (c.error.empty()) {
      ASSERT_TRUE(session) << c.body << ": " << session.error();
      EXPECT_EQ(session->expires, c.expires) << c.body;
    } else {
      ASSERT_FALSE(session) << c.body;
      EXPECT_EQ(session.error(), c.error) << c.body;
    }
  }
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Plain addition would wrap round to 89 and make a new session look long expired; the sum has to
  // stop at the largest value instead.
  auto overflow = qb::account::parse_sign_in_session(R"({"name":"Steve_01")" + t + R"(,"expires_in":100})", max - 10);
  ASSERT_TRUE(overflow);
  EXPECT_EQ(overflow->expires, max);
}

TEST_F(BrowserSignInTest, BrowserOrigin) {
  const std::string base_text = "https://" + project + ":" + std::to_string(service.port()) + "/";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> doh_records;  // empty: the resolver answers 500
    ResolveResult system;
    bool compatibility;
  };
  // The base is kept only when both lookups succeed and give the same set of addresses in whatever
  // order. One address more, a different one or a failed lookup moves the browser to the
  // compatibility origin.
  const std::vector<Case> cases = {
      {"same addresses in another order", {{"127.0.0.2", 60}, {"127.0.0.1", 60}}, addresses({"127.0.0.1", "127.0.0.2"}), false},
      {"the system has one more", {{"127.0.0.1", 60}}, addresses({"127.0.0.1", "127.0.0.2"}), true},
      {"the system has another", {{"127.0.0.1", 60}}, addresses({"127.0.0.3"}), true},
      {"the system lookup fails", {{"127.0.0.1", 60}}, std::unexpected(qb::net::ResolveError{false, "no"}), true},
      {"both fail", {}, std::unexpected(qb::net::ResolveError{false, "no"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.doh_records.empty()) {
      doh.reply(ScriptedReply::json(500, "{}"));
    } else {
      doh.answer(project, c.doh_records);
    }
    system_answer = c.system;
    auto origin = qb::test::run_async(qb::account::choose_browser_origin(url_of(base_text), config(project)));
    ASSERT_TRUE(origin) << origin.error();
    EXPECT_EQ(origin->buffer(), c.compatibility ? "https://203.0.113.10/" : base_text);
  }
  // A base on another host is the origin without any lookup.
  const auto queries = doh.queries().size();
  auto other = qb::test::run_async(qb::account::choose_browser_origin(url_of("https://127.0.0.1:9/"), config()));
  EXPECT_EQ(other.value().buffer(), "https://127.0.0.1:9/");
  EXPECT_EQ(doh.queries().size(), queries);
}

// A flow running on a thread of its own, dropped on request.
class RunningFlow {
 public:
  // The flow is queued before the thread starts, so run() finds work and does not return at once.
  // The completion handler uses this object's members, so the object must stay until the flow has
  // ended.
  explicit RunningFlow(BrowserSignInConfig config) {
    asio::co_spawn(io_, qb::account::browser_sign_in(false, std::move(config)),
                   asio::bind_cancellation_slot(signal_.slot(),
                                                [this](std::exception_ptr e, qb::Result<StoredSession> r) {
                                                  // A dropped flow ends with an exception, which
                                                  // becomes none here. An ordinary failure such as an
                                                  // expired sign-in is still a value, so the two can
                                                  // be told apart.
                                                  done_.set_value(e ? std::optional<qb::Result<StoredSession>>() : r);
                                                }));
    thread_ = std::thread([this] { io_.run(); });
  }
  // Drops the flow and waits until it has ended; none when it ended by being dropped.
  std::optional<qb::Result<StoredSession>> drop() {
    // A cancellation signal is not thread-safe, so it is emitted on the flow's own thread. If the
    // flow has already ended, this work never runs, but the promise is set and its result is
    // returned. Call drop() once: the future can be taken only once.
    asio::post(io_, [this] { signal_.emit(asio::cancellation_type::terminal); });
    auto out = done_.get_future().get();
    thread_.join();
    return out;
  }

 private:
  asio::io_context io_;
  asio::cancellation_signal signal_;
  std::promise<std::optional<qb::Result<StoredSession>>> done_;
  std::thread thread_;
};

std::string fetch_page(std::uint16_t port, boost::system::error_code& ec) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return "";
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  asio::write(socket, asio::buffer(head), ec);
  std::string answer;
  // Reads until the other side closes, so end of file is the normal end and is cleared below. A
  // page server that kept the connection open would block this call.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  if (ec == asio::error::eof) ec = {};
  return answer;
}

TEST_F(BrowserSignInTest, DroppingTheFlowClosesItsPageAtOnceThoughTheBrowserStaysOpen) {
  // A real browser outlives the sign-in that opened it: it must hold nothing of the launcher's, or
  // the dropped page's address would go on taking connections for as long as the browser runs.
  qb::test::LingeringBrowser lingering(dir / "lingering");
  ::setenv("BROWSER", lingering.browser_variable().c_str(), 1);
  // Endless 202 replies keep the page open. Everything up to drop() must fit in the five-second
  // deadline from config(), or the flow would end by itself and drop() would return the expiry
  // error.
  service.script("launcher/poll", {ScriptedReply::json(202, "{}")});
  auto c = config();
  c.poll_wait = 20ms;
  RunningFlow flow(c);
  ASSERT_TRUE(service.server().wait_until([&] { return !service.requests_to("launcher/poll").empty(); }, 10s));
  const auto opened = lingering.addresses(1);
  ASSERT_EQ(opened.size(), 1u);
  // Takes what follows the last colon; stoi stops at the slash, so an address ending in ":40123/"
  // gives 40123.
  const auto port = static_cast<std::uint16_t>(std::stoi(opened[0].substr(opened[0].rfind(':') + 1)));

  boost::system::error_code ec;
  const std::string page = fetch_page(port, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(page.find("value=\"" + ticket + "\""), std::string::npos);
  EXPECT_NE(page.find("action=\"https://127.0.0.1:" + std::to_string(service.port()) + "/launcher/browser\""),
            std::string::npos);

  EXPECT_FALSE(flow.drop());
  // Only a connect: a listener that lingers in the browser would take it, and nobody would answer.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
  EXPECT_EQ(lingering.sockets_held(), std::vector<std::string>{});
}

}  // namespace
