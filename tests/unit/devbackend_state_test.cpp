// The stand-in backend's state in memory: what the over-HTTP tests in
// tests/integration/devbackend_test.cpp don't reach.
#include "devbackend/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace devbackend {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* kKey = "00112233445566778899aabbccddeeff";

tolvar::Config WithKey(std::string secret) {
  tolvar::Config config;
  config.Service.Version = {.Name = "2.0", .Code = 20};
  config.Game.Account.Password.Secret = std::move(secret);
  return config;
}

Request Make(std::string method, std::string target, std::string body = "", Headers headers = {}) {
  return {
      .method = std::move(method), .target = std::move(target), .headers = std::move(headers), .body = std::move(body)};
}

Request Game(std::string method, std::string target, const std::string& token) {
  return Make(std::move(method), std::move(target), "", {{"Authorization", "Bearer " + token}});
}

json Body(const Answer& answer) { return json::parse(answer.body); }

TEST(DevBackendState, ScriptsMatchMethodAndWholePathSegments) {
  const struct {
    const char* method;  // of the script
    const char* path;
    const char* request_method;
    const char* target;
    bool matches;
  } cases[] = {
      {"*", "v1/game/*/play", "POST", "/v1/game/730/play", true},
      {"POST", "v1/game/*/play", "GET", "/v1/game/730/play", false},
      {"GET", "v3/app/desktop", "get", "/v3/app/desktop", false},   // methods are case-sensitive
      {"*", "v1/game/*/play", "POST", "/v1/game/a/b/play", false},  // "*" is one segment
      {"*", "v1/game/*", "POST", "/v1/game/730/play", false},
      {"*", "v3/app/desktop", "POST", "/v3/app/desktop/", false},
      {"*", "*", "GET", "/anything", true},
      {"*", "*", "GET", "/a/b", false},
      {"*", "v3/app/desktop", "POST", "/v3/app/desktop?a=1&b=/c", true},
      {"*", "v3/app/desktop", "POST", "http://backend.example:8080/v3/app/desktop?a", true},  // through a proxy
      {"*", "_dev/requests", "GET", "/_dev/requests", false},  // control requests are never scripted
  };
  for (const auto& c : cases) {
    State state(WithKey(kKey));
    state.Script(c.method, c.path, Answer{.status = 299});
    const Answer answer = state.Handle(Make(c.request_method, c.target));
    EXPECT_EQ(answer.status == 299, c.matches)
        << c.method << " " << c.path << " / " << c.request_method << " " << c.target << ": " << answer.status;
  }
}

TEST(DevBackendState, ASpentScriptGivesWayAndOneForEveryRequestStays) {
  State state(WithKey(kKey));
  const Answer slow{.status = 503,
                    .headers = {{"Retry-After", "1"}, {"Retry-After", "2"}},
                    .body = "busy",
                    .delay = 250ms,
                    .drop = Drop::kMidway};
  state.Script("POST", "v3/app/desktop", Answer{.status = 500}, 1);
  state.Script("POST", "v3/app/desktop", slow, 0);
  state.Script("POST", "v3/app/desktop", Answer{.status = 502}, -1);  // never reached: the one before stays

  EXPECT_EQ(state.Handle(Make("POST", "/v3/app/desktop")).status, 500);
  for (int i = 0; i < 3; ++i) {
    const Answer a = state.Handle(Make("POST", "/v3/app/desktop"));
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.headers, slow.headers);
    EXPECT_EQ(a.body, "busy");
    EXPECT_EQ(a.delay, 250ms);
    EXPECT_EQ(a.drop, Drop::kMidway);
  }
  EXPECT_EQ(state.Requests().size(), 4u) << "scripted requests are recorded too";

  state.Reset();
  EXPECT_EQ(state.Handle(Make("POST", "/v3/app/desktop")).status, 200);
}

TEST(DevBackendState, ControlScriptsBecomeAnswers) {
  const struct {
    const char* script;
    Answer answer;
  } cases[] = {
      {R"({"path":"x"})", {}},
      {R"({"path":"x","json":{"a":[1,"b"]}})", {.body = R"({"a":[1,"b"]})"}},
      {R"({"path":"x","json":{"a":1},"body":"text"})", {.body = "text"}},
      {R"({"path":"x","status":418,"delay_ms":250,"drop":"midway"})",
       {.status = 418, .delay = 250ms, .drop = Drop::kMidway}},
      {R"({"path":"x","drop":"before"})", {.drop = Drop::kBefore}},
      {R"({"path":"x","headers":{"B":"1","A":["2","3"]}})", {.headers = {{"B", "1"}, {"A", "2"}, {"A", "3"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    State state(WithKey(kKey));
    const Answer scripted = state.Handle(Make("POST", "/_dev/script", c.script));
    ASSERT_EQ(scripted.status, 200) << scripted.body;
    for (const char* method : {"GET", "DELETE"}) {  // any method, for good
      const Answer a = state.Handle(Make(method, "/x"));
      EXPECT_EQ(a.status, c.answer.status);
      EXPECT_EQ(a.headers, c.answer.headers);
      EXPECT_EQ(a.body, c.answer.body);
      EXPECT_EQ(a.delay, c.answer.delay);
      EXPECT_EQ(a.drop, c.answer.drop);
    }
  }
}

TEST(DevBackendState, ControlScriptsCountAndRefusalsLeaveNothingBehind) {
  State state(WithKey(kKey));
  EXPECT_EQ(state.Handle(Make("POST", "/_dev/script", R"({"method":"GET","path":"x","times":2,"status":201})")).status,
            200);
  for (const char* bad : {R"({"path":"x","status":202,"headers":{"A":1}})", R"({"path":"x","status":202,"times":"2"})",
                          R"({"path":["x"],"status":202})"}) {
    const Answer refused = state.Handle(Make("POST", "/_dev/script", bad));
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(Body(refused)["reason"], "bad script") << bad;
  }
  std::vector<int> statuses;
  for (const char* method : {"POST", "GET", "GET", "GET"}) statuses.push_back(state.Handle(Make(method, "/x")).status);
  EXPECT_THAT(statuses, ::testing::ElementsAre(404, 201, 201, 404));
}

TEST(DevBackendState, ControlRequestsListsEveryOtherRequestAsReceived) {
  State state(WithKey(kKey));
  Request first = Make("POST", "/v3/hardware/h?x=1", R"({"cpu":null})", {{"host", "a"}, {"X-Two", "2"}, {"host", "b"}});
  first.connection = 7;
  state.Handle(first);
  Request second = Make("PATCH", "http://proxy.example/nowhere");
  second.connection = 9;
  state.Handle(second);
  EXPECT_EQ(state.Handle(Make("POST", "/_dev/requests")).status, 404) << "GET only";
  EXPECT_EQ(state.Handle(Make("GET", "/_dev/reset")).status, 404) << "POST only";

  const Answer listed = state.Handle(Make("GET", "/_dev/requests?pretty"));
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(Body(listed), json::parse(R"([
      {"connection":7,"method":"POST","target":"/v3/hardware/h?x=1",
       "headers":[["host","a"],["X-Two","2"],["host","b"]],"body":"{\"cpu\":null}"},
      {"connection":9,"method":"PATCH","target":"http://proxy.example/nowhere","headers":[],"body":""}])"));
  ASSERT_EQ(state.Requests().size(), 2u);
  EXPECT_EQ(state.Requests()[0].Header("HOST"), "a");

  EXPECT_EQ(state.Handle(Make("POST", "/_dev/reset")).status, 200);
  EXPECT_TRUE(state.Requests().empty());
}

TEST(DevBackendState, PlayLendsInTurnAndStopEndsTheCallersLatestSessionOfTheGame) {
  State state(WithKey(kKey));
  const std::string other = Body(state.Handle(Game("POST", "/v1/game/570/play", "t")))["session"];
  std::vector<std::string> sessions, names;
  for (int i = 0; i < 3; ++i) {
    const json play = Body(state.Handle(Game("POST", "/v1/game/730/play", "t")));
    sessions.push_back(play["session"].get<std::string>());
    names.push_back(play["account"]["name"].get<std::string>());
  }
  EXPECT_THAT(names, ::testing::ElementsAre("lender_ben", "lender_chen", "lender_anna")) << "in turn, from the start";
  EXPECT_EQ(std::set<std::string>(sessions.begin(), sessions.end()).size(), 3u);

  EXPECT_EQ(state.Handle(Game("POST", "/v3/game/730/stop", "u")).status, 404) << "another caller's";
  for (auto id = sessions.rbegin(); id != sessions.rend(); ++id) {
    const Answer stopped = state.Handle(Game("POST", "/v3/game/730/stop", "t"));
    EXPECT_EQ(Body(stopped), json({{"session", *id}}));
  }
  const Answer none = state.Handle(Game("POST", "/v3/game/730/stop", "t"));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(Body(none)["reason"], "no session");
  EXPECT_EQ(Body(state.Handle(Game("GET", "/v1/game/play/" + other, "t")))["stop"], false);
  EXPECT_EQ(Body(state.Handle(Game("GET", "/v1/game/play/" + sessions[0], "t")))["stop"], true);

  state.Reset();
  const Answer forgotten = state.Handle(Game("GET", "/v1/game/play/" + other, "t"));
  EXPECT_EQ(forgotten.status, 404);
  EXPECT_EQ(Body(forgotten)["reason"], "session not found");
}

TEST(DevBackendState, ControlEndSetsTheFlagThatTheSessionStateReports) {
  State state(WithKey(kKey));
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Body(state.Handle(Game("POST", "/v1/game/g/play", "t")))["session"]);
  const auto flags = [&](const std::string& id) {
    const json s = Body(state.Handle(Game("GET", "/v1/game/play/" + id, "t")));
    return std::vector<bool>{s["expire"], s["stop"], s["disable"]};
  };

  const Answer one = state.Handle(Make("POST", "/_dev/end", json({{"how", "disable"}, {"session", ids[1]}}).dump()));
  EXPECT_EQ(Body(one), json({{"ended", {ids[1]}}}));
  EXPECT_EQ(flags(ids[1]), std::vector<bool>({false, false, true}));
  // Without a session: every one that has not ended.
  EXPECT_EQ(Body(state.Handle(Make("POST", "/_dev/end", R"({"how":"expire"})"))), json({{"ended", {ids[0], ids[2]}}}));
  EXPECT_EQ(flags(ids[0]), std::vector<bool>({true, false, false}));
  EXPECT_EQ(state.EndSessions(State::End::kStop, ids[2]), std::vector<std::string>{ids[2]});
  EXPECT_EQ(flags(ids[2]), std::vector<bool>({true, true, false}));

  for (const char* bad : {"", "{}", R"({"how":"pause"})", R"({"how":"stop","session":1})"}) {
    EXPECT_EQ(state.Handle(Make("POST", "/_dev/end", bad)).status, 400) << bad;
  }
}

TEST(DevBackendState, OnlyGameCallsWantABearerToken) {
  const struct {
    const char* method;
    const char* target;
    Headers headers;
    int status;
  } cases[] = {
      {"POST", "/v1/game/730/play", {{"authorization", "Bearer t"}}, 200},  // the name in any case
      {"POST", "/v1/game/730/play", {{"Authorization", "bearer t"}}, 401},
      {"POST", "/v1/game/730/play", {{"Authorization", "Basic dDp0"}}, 401},
      {"POST", "/v1/game/730/play", {{"Authorization", "Bearer"}}, 401},
      {"POST", "/v1/game/730/play", {{"X-Token", "Bearer t"}}, 401},
      {"POST", "/v3/game/730/stop", {{"Authorization", ""}}, 401},
      {"GET", "/v1/game/730/play", {}, 404},  // no such endpoint, token or not
      {"POST", "/v1/game/play/s1", {}, 404},
      {"POST", "/v3/app/desktop", {}, 200},
      {"POST", "/v3/hardware/h", {}, 400},  // refused for its body, not for a token
  };
  for (const auto& c : cases) {
    State state(WithKey(kKey));
    const Answer a = state.Handle(Make(c.method, c.target, "", c.headers));
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << ": " << a.body;
    if (c.status == 401) {
      EXPECT_EQ(Body(a), json::parse(R"({"code":401,"reason":"unauthorized","message":"a bearer token is required"})"));
    }
  }
}

TEST(DevBackendState, TheKeyIsTheSecretsHexadecimalDigits) {
  const struct {
    std::string secret;
    const char* error;  // nullptr: a key
  } cases[] = {
      {kKey, nullptr},
      {std::string(48, 'A'), nullptr},
      {std::string(64, 'f'), nullptr},
      {std::string(kKey).substr(1), "devbackend: game.account.password.secret is not hexadecimal"},
      {std::string(30, '0') + "0g", "devbackend: game.account.password.secret is not hexadecimal"},
      {std::string(40, '0'), "devbackend: game.account.password.secret: crypto/aes: invalid key size 20"},
      {"", "devbackend: game.account.password.secret: crypto/aes: invalid key size 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    State state(WithKey(c.secret));
    const tolvar::Result<void> key = state.Key();
    const Answer play = state.Handle(Game("POST", "/v1/game/730/play", "t"));
    if (c.error == nullptr) {
      EXPECT_TRUE(key.has_value()) << key.error().Text();
      EXPECT_EQ(play.status, 200);
      continue;
    }
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().Text(), c.error);
    EXPECT_EQ(play.status, 500);
    EXPECT_EQ(Body(play)["message"], c.error);
    EXPECT_EQ(state.Handle(Make("POST", "/v3/app/desktop")).status, 200) << "the rest needs no key";
  }
}

}  // namespace
}  // namespace devbackend
