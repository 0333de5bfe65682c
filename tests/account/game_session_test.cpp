// The game session request against the accounts stand-in: what each reply gives.
#include <gtest/gtest.h>

#include "account/game_session.hpp"
#include "support/accounts_stand_in.hpp"
#include "support/async_run.hpp"
#include "support/deep_json.hpp"

namespace {

using namespace std::chrono_literals;
using qb::account::GameSession;
using qb::account::GameSessionOutcome;
using qb::account::GameSessionUnauthorized;
using qb::standin::ScriptedReply;

const std::string token(43, 'g');
// For replies that parse as JSON but do not carry exactly the requested name, including arrays,
// bare strings and a name in another letter case.
const std::string other_profile = "Служба вернула другой профиль Quillbrook";
// For replies that cannot be read as JSON at all: an empty body, one cut short, or one nested too
// deep.
const std::string bad_session = "Некорректная сессия Quillbrook";

class GameSessionTest : public ::testing::Test {
 protected:
  qb::standin::TestCa ca;
  qb::test::AccountsStandIn service{ca};

  qb::account::AccountsConfig config() {
    qb::account::AccountsConfig c;
    c.base_url = "https://127.0.0.1:" + std::to_string(service.port());
    c.trust_anchors_pem = {ca.certificate_pem()};
    c.connect_timeout = 2s;
    c.request_timeout = 5s;
    return c;
  }
  GameSessionOutcome request(const std::string& name = "Steve_01") {
    return qb::test::run_async(qb::account::request_game_session(name, token, config()));
  }
};

TEST_F(GameSessionTest, SessionKeepsTheReplyAsReceived) {
  // The odd spacing and the line break are there on purpose: parsing the reply and writing it out
  // again would change them, and the comparison with the body would fail. The 7 shows that a
  // property that is no object is kept too.
  const std::string body =
      "{ \"uuid\": \"u\",\n \"name\": \"Steve_01\", \"access_token\": \"a\",\n"
      " \"properties\": [{\"name\":\"textures\",\"value\":\"e30=\",\"signature\":\"s\"}, 7] }";
  service.script("launcher/game", {ScriptedReply::json(200, body)});
  auto outcome = request();
  ASSERT_TRUE(std::holds_alternative<GameSession>(outcome));
  const auto& session = std::get<GameSession>(outcome);
  EXPECT_EQ(session.body, body);
  EXPECT_EQ(session.name, "Steve_01");
  // This address is not in the reply; it is the configured base with a fixed path added.
  EXPECT_EQ(session.discovery, "https://127.0.0.1:" + std::to_string(service.port()) + "/discovery");
  ASSERT_EQ(session.properties.size(), 2u);
  EXPECT_EQ(session.properties[0]["name"], "textures");
  EXPECT_EQ(session.properties[1], 7);

  const auto seen = service.requests_to("launcher/game");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(seen[0].body, "");
}

TEST_F(GameSessionTest, Replies) {
  const std::string name_only = R"({"name":"Steve_01"})";
  std::string at_cap = R"({"name":"Steve_01","pad":")";
  // The opening text has 26 characters and the closing quote and brace are 2 more, so cap minus 28
  // letters bring the body to exactly the cap. The size is read before anything is appended.
  at_cap += std::string(qb::account::kGameSessionBodyCap - at_cap.size() - 2, 'x') + "\"}";
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string error;  // empty: a session; "401": unauthorized
    std::size_t properties = 0;
  };
  // The row over the cap adds one space, which leaves the JSON valid, so only the length can
  // refuse it. The row nested 200 000 deep has the right name, so only its depth can, and it must
  // end in an error and not exhaust the stack. Properties that are an object count as none.
  const std::vector<Case> cases = {
      {"no properties", ScriptedReply::json(200, name_only), ""},
      {"properties an object", ScriptedReply::json(200, R"({"name":"Steve_01","properties":{"a":1}})"), ""},
      {"a body of exactly the cap", ScriptedReply::json(200, at_cap), ""},
      {"204 without a body", ScriptedReply::json(204, ""), bad_session},
      {"not JSON", ScriptedReply::json(200, "{\"name\":"), bad_session},
      {"an array", ScriptedReply::json(200, R"([{"name":"Steve_01"}])"), other_profile},
      {"a string", ScriptedReply::json(200, R"("Steve_01")"), other_profile},
      {"another letter case", ScriptedReply::json(200, R"({"name":"steve_01"})"), other_profile},
      {"no name", ScriptedReply::json(200, R"({"uuid":"u"})"), other_profile},
      {"a name that is no string", ScriptedReply::json(200, R"({"name":1})"), other_profile},
      {"401 with a body", ScriptedReply::json(401, R"({"error":"expired"})"), "401"},
      {"500", ScriptedReply::json(500, "{}"), "Служба аккаунтов Quillbrook вернула HTTP 500 Internal Server Error"},
      {"a code without a phrase", ScriptedReply::json(460, "{}"), "Служба аккаунтов Quillbrook вернула HTTP 460 <unknown status code>"},
      {"a body over the cap", ScriptedReply::json(200, at_cap + " "), "Не удалось получить сессию Quillbrook"},
      {"nested 200 000 deep",
       ScriptedReply::json(200, R"({"name":"Steve_01","properties":)" + qb::test::nested_json_arrays(200000) + "}"),
       bad_session},
      {"nested 100 deep", ScriptedReply::json(200, R"({"name":"Steve_01","properties":[)" +
                                                        qb::test::nested_json_arrays(100) + "]}"), "", 1},
      {"599, a code without a standard phrase", ScriptedReply::json(599, "{}"),
       "Служба аккаунтов Quillbrook вернула HTTP 599 <unknown status code>"},
      {"499, nor one", ScriptedReply::json(499, "{}"), "Служба аккаунтов Quillbrook вернула HTTP 499 <unknown status code>"},
      {"444, nor one", ScriptedReply::json(444, "{}"), "Служба аккаунтов Quillbrook вернула HTTP 444 <unknown status code>"},
      {"451, a standard one", ScriptedReply::json(451, "{}"),
       "Служба аккаунтов Quillbrook вернула HTTP 451 Unavailable For Legal Reasons"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row replaces the script and makes one request, so no reply is left over for the next
    // row.
    service.script("launcher/game", {c.reply});
    auto outcome = request();
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<GameSession>(outcome));
      EXPECT_EQ(std::get<GameSession>(outcome).properties.size(), c.properties);
    } else if (c.error == "401") {
      EXPECT_TRUE(std::holds_alternative<GameSessionUnauthorized>(outcome));
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
      EXPECT_EQ(std::get<std::string>(outcome), c.error);
    }
  }
}

}  // namespace
