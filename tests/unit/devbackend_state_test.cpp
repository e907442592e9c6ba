// The stand-in backend's state in memory: what the over-HTTP tests in
// tests/integration/devbackend_test.cpp don't reach.
#include "devbackend/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <ranges>
#include <set>
#include <string>
#include <vector>

#include "core/embed.h"
#include "core/encoding.h"
#include "devbackend/signing.h"
#include "platform/signature.h"
#include "support/config.h"
#include "support/files.h"

namespace devbackend {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* kKey = "00112233445566778899aabbccddeeff";

tolvar::Config WithKey(std::string secret) {
  tolvar::Config config;
  config.service.version = {.name = "2.0", .code = 20};
  config.game.account.password.secret = std::move(secret);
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

// The bytes an answer sends: its stream's, read in two pieces from an odd
// offset, or its body.
std::string Sent(const Answer& answer) {
  if (!answer.stream) return answer.body;
  std::string out(answer.stream->size, '\0');
  const std::size_t split = out.size() / 2 | 1;
  if (split > out.size()) return out;
  answer.stream->read(0, std::span(out).first(split));
  answer.stream->read(split, std::span(out).subspan(split));
  return out;
}

std::string Resource(std::size_t size) {
  std::string out(size, '\0');
  ResourceBytes(0, out);
  return out;
}

std::optional<std::string> HeaderOf(const Answer& answer, std::string_view name) {
  for (const auto& [n, v] : answer.headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// One DER ECDSA-Sig-Value: a SEQUENCE of two positive INTEGERs in their
// shortest form, of at most 33 bytes each (P-256), and nothing after it.
::testing::AssertionResult DerShaped(std::string_view der) {
  if (der.size() < 8 || der[0] != 0x30 || static_cast<std::size_t>(der[1]) != der.size() - 2) {
    return ::testing::AssertionFailure() << "not one SEQUENCE: " << tolvar::EncodeHex(der);
  }
  std::string_view rest = der.substr(2);
  for (int i = 0; i < 2; ++i) {
    const auto length = rest.size() >= 2 ? static_cast<std::size_t>(rest[1]) : 0;
    if (rest.size() < 2 + length || rest[0] != 0x02 || length == 0 || length > 33 || (rest[2] & 0x80) != 0 ||
        (length > 1 && rest[2] == 0 && (rest[3] & 0x80) == 0)) {
      return ::testing::AssertionFailure()
             << "integer " << i << " is not minimal and positive: " << tolvar::EncodeHex(der);
    }
    rest.remove_prefix(2 + length);
  }
  if (!rest.empty()) return ::testing::AssertionFailure() << "bytes after the SEQUENCE";
  return ::testing::AssertionSuccess();
}

// A DER signature of `bytes` under the update.public_key of config/dev.yml.
::testing::AssertionResult Verifies(std::string_view signature, std::string_view bytes) {
  if (::testing::AssertionResult shaped = DerShaped(signature); !shaped) return shaped;
  const tolvar::Result<void> valid = tolvar::platform::VerifyP256(tolvar::test::DevConfig().update.publicKey,
                                                                  tolvar::platform::Sha256Of(bytes), signature);
  if (!valid) return ::testing::AssertionFailure() << valid.error().Text();
  return ::testing::AssertionSuccess();
}

// A State that serves `executor` as the update executor.
class UpdateFiles : public ::testing::Test {
 protected:
  UpdateFiles() { tolvar::test::WriteFile(dir / "tolvar_update", executor); }

  Answer Get(std::string target, Headers headers = {}) {
    return state.Handle(Make("GET", std::move(target), "", std::move(headers)));
  }

  const std::string executor = "MZ the stand-in executor's bytes " + std::string(300, 'x');
  tolvar::test::TempDir dir;
  State state{WithKey(kKey), {.executor = dir / "tolvar_update"}};
};

TEST(DevBackendState, ScriptsMatchMethodAndWholePathSegments) {
  const struct {
    const char* method;  // of the script
    const char* path;
    const char* requestMethod;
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
    const Answer answer = state.Handle(Make(c.requestMethod, c.target));
    EXPECT_EQ(answer.status == 299, c.matches)
        << c.method << " " << c.path << " / " << c.requestMethod << " " << c.target << ": " << answer.status;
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
  for (const std::string& id : std::views::reverse(sessions)) {
    const Answer stopped = state.Handle(Game("POST", "/v3/game/730/stop", "t"));
    EXPECT_EQ(Body(stopped), json({{"session", id}}));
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
  ids.reserve(3);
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

TEST_F(UpdateFiles, ServeTheirBytesWholeOrTheRangeAskedFor) {
  constexpr std::size_t kSize = 1003;
  state.SetUpdate({.size = kSize});
  const std::string resource = Resource(kSize);
  const struct {
    const char* target;
    const char* range;  // "": none
    bool ranges;        // the knob
    int status;
    const char* contentRange;  // nullptr: none
    std::size_t from, to;      // of the file's bytes
  } cases[] = {
      {"/app/update/20", "", true, 200, nullptr, 0, kSize},
      {"/app/update/19?x=1", "", true, 200, nullptr, 0, kSize},  // the older listed version
      {"/app/update/21", "", true, 200, nullptr, 0, kSize},      // a version the list may announce
      {"/app/update/20", "bytes=100-", true, 206, "bytes 100-1002/1003", 100, kSize},
      {"/app/update/20", "bytes=1002-", true, 206, "bytes 1002-1002/1003", 1002, kSize},
      {"/app/update/20", "bytes=100-199", true, 206, "bytes 100-199/1003", 100, 200},
      {"/app/update/20", "bytes=1000-5000", true, 206, "bytes 1000-1002/1003", 1000, kSize},
      {"/app/update/20", "bytes=-3", true, 206, "bytes 1000-1002/1003", 1000, kSize},
      {"/app/update/20", "bytes=-5000", true, 206, "bytes 0-1002/1003", 0, kSize},
      {"/app/update/20", "bytes=1003-", true, 416, "bytes */1003", 0, 0},
      {"/app/update/20", "bytes=-0", true, 416, "bytes */1003", 0, 0},
      // Other forms are ignored: the whole file.
      {"/app/update/20", "bytes=0-1,5-6", true, 200, nullptr, 0, kSize},
      {"/app/update/20", "bytes=5-2", true, 200, nullptr, 0, kSize},
      {"/app/update/20", "bytes=x-", true, 200, nullptr, 0, kSize},
      {"/app/update/20", "items=0-", true, 200, nullptr, 0, kSize},
      {"/app/update/20", "bytes=100-", false, 200, nullptr, 0, kSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.range + (c.ranges ? "" : " (ranges off)"));
    state.SetUpdate({.size = kSize, .resource = {.ranges = c.ranges}});
    const Answer a = Get(c.target, *c.range ? Headers{{"range", c.range}} : Headers{});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(HeaderOf(a, "Content-Range"), c.contentRange ? std::optional<std::string>(c.contentRange) : std::nullopt);
    EXPECT_EQ(HeaderOf(a, "Accept-Ranges"), c.ranges ? std::optional<std::string>("bytes") : std::nullopt);
    EXPECT_EQ(HeaderOf(a, "Content-Type"), "application/octet-stream");
    const std::string sent = Sent(a);
    EXPECT_EQ(sent.size(), c.to - c.from);
    EXPECT_TRUE(sent == resource.substr(c.from, c.to - c.from)) << "other bytes";
  }

  const Answer part = Get("/app/update.exe", {{"Range", "bytes=3-"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(Sent(part), executor.substr(3));
  EXPECT_EQ(Sent(Get("/app/update.exe")), executor);
  for (const char* unknown : {"/app/update/2x", "/app/update/-1.sig", "/app/update/", "/app/update"}) {
    EXPECT_EQ(Get(unknown).status, 404) << unknown;
  }
  EXPECT_EQ(state.Handle(Make("POST", "/app/update.exe")).status, 404);
  EXPECT_EQ(state.Requests().size(), std::size(cases) + 7) << "recorded as any other request";

  // The same bytes for every size: a larger resource begins as the smaller.
  state.SetUpdate({.size = 3 * kSize});
  EXPECT_EQ(Sent(Get("/app/update/20")).substr(0, kSize), resource);
  EXPECT_NE(resource.substr(0, 8), resource.substr(8, 8));
}

TEST_F(UpdateFiles, SignaturesAsSetForEachFile) {
  state.SetUpdate({.size = 5000});
  const std::string resource = Resource(5000);
  const struct {
    bool resource;
    UpdateFile knobs;
    int status;
  } cases[] = {
      {false, {}, 200},
      {true, {}, 200},
      {false, {.signature = Signature::kMissing}, 404},
      {true, {.signature = Signature::kMissing}, 404},
      {true, {.signature = Signature::kEmpty}, 200},
      {false, {.signature = Signature::kLong}, 200},
      {true, {.signature = Signature::kNotDer}, 200},
      {false, {.signature = Signature::kOther}, 200},
      {true, {.signature = Signature::kOther}, 200},
      {false, {.signatureStatus = 500}, 500},
      {true, {.signatureStatus = 404}, 404},
      {true, {.status = 500}, 200},  // the file's own status leaves its signature be
  };
  for (const auto& c : cases) {
    const std::string& own = c.resource ? resource : executor;
    const std::string& other = c.resource ? executor : resource;
    const std::string target = c.resource ? "/app/update/20.sig" : "/app/update.exe.sig";
    SCOPED_TRACE(target + " signature " + std::to_string(static_cast<int>(c.knobs.signature)));
    UpdateSettings settings{.size = 5000};
    (c.resource ? settings.resource : settings.executor) = c.knobs;
    state.SetUpdate(settings);
    const Answer a = Get(target);
    ASSERT_EQ(a.status, c.status) << a.body;
    if (a.status != 200) {
      EXPECT_NE(Body(a)["message"], "") << "an error envelope";
      continue;
    }
    switch (c.knobs.signature) {
      case Signature::kMissing:  // answered 404 above
        break;
      case Signature::kGood:
        EXPECT_TRUE(Verifies(a.body, own));
        EXPECT_NE(Get(target).body, a.body) << "a fresh nonce each time";
        break;
      case Signature::kEmpty:
        EXPECT_EQ(a.body, "");
        break;
      case Signature::kLong: {
        ASSERT_EQ(a.body.size(), kLongSignature);
        const std::size_t der = 2 + static_cast<std::size_t>(a.body[1]);
        EXPECT_TRUE(Verifies(a.body.substr(0, der), own));
        EXPECT_EQ(a.body.substr(der), std::string(kLongSignature - der, '\0'));
        break;
      }
      case Signature::kNotDer: {
        std::string text = a.body;
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        std::ranges::replace(text, '+', '-');
        std::ranges::replace(text, '/', '_');
        EXPECT_TRUE(Verifies(tolvar::DecodeBase64URLPrefix(text), own));
        break;
      }
      case Signature::kOther:
        EXPECT_TRUE(Verifies(a.body, other));
        EXPECT_FALSE(Verifies(a.body, own));
        break;
    }
  }
}

TEST_F(UpdateFiles, AnExecutorThatIsNotThereIsNotServed) {
  std::filesystem::remove(dir / "tolvar_update");
  for (const char* target : {"/app/update.exe", "/app/update.exe.sig"}) {
    const Answer a = Get(target);
    EXPECT_EQ(a.status, 500) << target;
    EXPECT_THAT(Body(a)["message"].get<std::string>(), ::testing::HasSubstr("tolvar_update")) << target;
  }
  State none(WithKey(kKey));
  for (const char* target : {"/app/update.exe", "/app/update.exe.sig"}) {
    EXPECT_EQ(none.Handle(Make("GET", target)).status, 404) << target;
  }
  EXPECT_EQ(none.Handle(Make("GET", "/app/update/20")).status, 200) << "the resource needs no file";
}

TEST_F(UpdateFiles, TransferKnobsGoWithTheFileAndCutsAreCounted) {
  const Transfer paced{.framing = Framing::kChunked, .cut = 100, .overstate = 7, .rate = 5000};
  state.SetUpdate({.executor = {.status = 503}, .resource = {.transfer = paced, .cutTimes = 2}});
  std::vector<std::optional<std::uint64_t>> cuts;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Get("/app/update/20.sig").transfer, Transfer{}) << "a signature goes plainly";
    const Answer a = Get("/app/update/20", {{"Range", "bytes=10-"}});
    EXPECT_EQ(a.transfer.framing, Framing::kChunked);
    EXPECT_EQ(a.transfer.overstate, 7u);
    EXPECT_EQ(a.transfer.rate, 5000u);
    cuts.push_back(a.transfer.cut);
  }
  EXPECT_THAT(cuts, ::testing::ElementsAre(100u, 100u, std::nullopt));
  EXPECT_EQ(Get("/app/update.exe").status, 503);
  EXPECT_EQ(Get("/app/update.exe").transfer, Transfer{});

  // Setting the knobs again starts the count again; 0 cuts every answer.
  state.SetUpdate({.resource = {.transfer = {.cut = 5}, .cutTimes = 1}});
  EXPECT_EQ(Get("/app/update/20").transfer.cut, 5u);
  EXPECT_EQ(Get("/app/update/20").transfer.cut, std::nullopt);
  state.SetUpdate({.resource = {.transfer = {.cut = 5}}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/app/update/20").transfer.cut, 5u);

  // A stall is counted as a cut is.
  state.SetUpdate({.resource = {.transfer = {.stall = 9}, .cutTimes = 1}});
  EXPECT_EQ(Get("/app/update/20").transfer.stall, 9u);
  EXPECT_EQ(Get("/app/update/20").transfer, Transfer{});
}

TEST(DevBackendState, ControlUpdateTakesEveryKnob) {
  UpdateFile every{
      .status = 404,
      .signature = Signature::kNotDer,
      .signatureStatus = 500,
      .ranges = false,
      .transfer = {.framing = Framing::kClose, .cut = 4096, .stall = 2048, .overstate = 100, .rate = 65536},
      .cutTimes = 1};
  const struct {
    const char* body;
    UpdateSettings settings;
  } cases[] = {
      {"{}", {}},
      {R"({"size":0})", {.size = 0}},
      {R"({"size":268435456,"executor":{}})", {.size = 268435456}},
      {R"({"resource":{"status":404,"signature":"not_der","signature_status":500,"ranges":false,"framing":"close",
           "cut":4096,"stall":2048,"cut_times":1,"overstate":100,"rate":65536}})",
       {.resource = every}},
      {R"({"executor":{"signature":"missing"},"resource":{"signature":"empty"}})",
       {.executor = {.signature = Signature::kMissing}, .resource = {.signature = Signature::kEmpty}}},
      {R"({"executor":{"signature":"long","framing":"chunked"},"resource":{"signature":"other","framing":"length"}})",
       {.executor = {.signature = Signature::kLong, .transfer = {.framing = Framing::kChunked}},
        .resource = {.signature = Signature::kOther}}},
      {R"({"executor":{"signature":"good","cut":0}})", {.executor = {.transfer = {.cut = 0}}}},
  };
  for (const auto& c : cases) {
    const tolvar::Result<UpdateSettings> settings = UpdateSettingsFromJson(c.body);
    ASSERT_TRUE(settings.has_value()) << c.body << ": " << settings.error().Text();
    EXPECT_TRUE(*settings == c.settings) << c.body;
  }

  const struct {
    const char* body;
    const char* message;
  } refused[] = {
      {"[]", "an update is a JSON object"},
      {"not json", "an update is a JSON object"},
      {R"({"sizes":1})", R"(no member "sizes")"},
      {R"({"size":-1})", R"("size" is not a whole number of 0 or more)"},
      {R"({"size":1.5})", R"("size" is not a whole number of 0 or more)"},
      {R"({"resource":[]})", R"("resource" is not an object)"},
      {R"({"resource":{"cutt":1}})", R"(no member "resource.cutt")"},
      {R"({"resource":{"status":"404"}})", R"("resource.status" is not a whole number of 0 or more)"},
      {R"({"executor":{"signature_status":99}})", R"("executor.signature_status" is not an HTTP status)"},
      {R"({"executor":{"ranges":1}})", R"("executor.ranges" is not true or false)"},
      {R"({"executor":{"signature":"bad"}})",
       R"("executor.signature" is none of "good", "missing", "empty", "long", "not_der", "other")"},
      {R"({"executor":{"framing":"none"}})", R"("executor.framing" is none of "length", "close", "chunked")"},
      {R"({"executor":{"cut_times":4294967296}})", R"("executor.cut_times" is too large)"},
  };
  for (const auto& r : refused) {
    const tolvar::Result<UpdateSettings> settings = UpdateSettingsFromJson(r.body);
    ASSERT_FALSE(settings.has_value()) << r.body;
    EXPECT_EQ(settings.error().Text(), r.message) << r.body;
  }

  // Over the control endpoint: a refusal leaves the settings as they were;
  // a reset brings back the defaults.
  State state(WithKey(kKey));
  EXPECT_EQ(state.Handle(Make("POST", "/_dev/update", R"({"size":10,"resource":{"status":410}})")).status, 200);
  const Answer bad = state.Handle(Make("POST", "/_dev/update", R"({"size":"1"})"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(Body(bad)["reason"], "bad update");
  EXPECT_EQ(state.Handle(Make("GET", "/app/update/20")).status, 410);
  EXPECT_EQ(state.Handle(Make("GET", "/_dev/update")).status, 404) << "POST only";
  state.Handle(Make("POST", "/_dev/reset"));
  const Answer reset = state.Handle(Make("GET", "/app/update/20"));
  EXPECT_EQ(reset.status, 200);
  EXPECT_EQ(reset.stream->size, UpdateSettings{}.size);
  EXPECT_EQ(state.Requests().size(), 1u) << "control requests are not recorded";
}

TEST(DevBackendSigning, TheKeysPublicHalfIsTheConfiguredOne) {
  const tolvar::Result<KeyParts> parts = ParsePrivateKey(UpdateKeyPem());
  ASSERT_TRUE(parts.has_value()) << parts.error().Text();
  // SubjectPublicKeyInfo of a P-256 key: 26 bytes of algorithm, then 04 ‖ X ‖ Y.
  std::string pem = tolvar::test::DevConfig().update.publicKey;
  std::erase_if(pem, [](char c) { return c == '\n' || c == '\r'; });
  pem = pem.substr(pem.find("-----", 5) + 5);
  pem = pem.substr(0, pem.find("-----"));
  std::ranges::replace(pem, '+', '-');
  std::ranges::replace(pem, '/', '_');
  const std::string info = tolvar::DecodeBase64URLPrefix(pem);
  ASSERT_EQ(info.size(), 91u);
  EXPECT_EQ(info[26], '\x04');
  EXPECT_EQ(tolvar::EncodeHex(info.substr(27, 32)), tolvar::EncodeHex(std::string(parts->x.begin(), parts->x.end())));
  EXPECT_EQ(tolvar::EncodeHex(info.substr(59, 32)), tolvar::EncodeHex(std::string(parts->y.begin(), parts->y.end())));
  EXPECT_EQ(tolvar::EncodeHex(std::string(parts->d.begin(), parts->d.end())),
            "697bf498beff806f466e72d6406161352ef35a67e1dc64f3084a3e8b59114710");

  const std::string body(UpdateKeyPem().substr(UpdateKeyPem().find('\n') + 1));
  const std::string others[] = {
      "",
      tolvar::test::DevConfig().update.publicKey,
      "-----BEGIN PRIVATE KEY-----\n" + body.substr(4),       // three bytes missing at the front
      "-----BEGIN PRIVATE KEY-----\nMIGH!" + body.substr(4),  // not base64
      // A P-384 key.
      "-----BEGIN PRIVATE KEY-----\n"
      "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDC9qf9aZgbPBDcP+Gr4\n"
      "AIdyvtpC0L+IPgRUKqFpB4KOcwlVRL0kkMsNNVy2aMYbNMyhZANiAARfenaAVbM4\n"
      "SL8mik83sGp0Pa4DlJrk6pJPnbd/kCc71W0MktI0Ga5bMc2gKOl2ADmXoSCIfStG\n"
      "z2/6CV0vzYYOZXw5/3xXW9j/ItGGZ88RCOwXQE4JeCD5sgW1f564x+o=\n"
      "-----END PRIVATE KEY-----\n",
      // A P-256 key without its public half.
      "-----BEGIN PRIVATE KEY-----\n"  // NOLINT(bugprone-suspicious-missing-comma): one key in lines
      "MEECAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEJzAlAgEBBCAFq7Ci4lGSGqsTNnkL\n"
      "Q4/4YkL7exzwFITxhbmZRv2OSA==\n"
      "-----END PRIVATE KEY-----\n",
  };
  for (const std::string& other : others) EXPECT_FALSE(ParsePrivateKey(other).has_value()) << other;
}

TEST(DevBackendSigning, RawSignaturesBecomeDer) {
  // r and s of 0x11 bytes but for the first byte of each, and of r's second.
  const auto raw = [](std::uint8_t r0, std::uint8_t r1, std::uint8_t s0) {
    std::array<std::uint8_t, 64> out{};
    out.fill(0x11);
    out[0] = r0;
    out[1] = r1;
    out[32] = s0;
    return out;
  };
  const auto ones = [](std::size_t bytes) { return std::string(2 * bytes, '1'); };
  const struct {
    std::array<std::uint8_t, 64> raw;
    std::string der;  // hexadecimal
  } cases[] = {
      {raw(0x11, 0x11, 0x11),
       "3044"
       "0220" +
           ones(32) + "0220" + ones(32)},
      // A first byte with its high bit set gets a zero before it: the numbers are positive.
      {raw(0x80, 0x11, 0xff),
       "3046"
       "02210080" +
           ones(31) + "022100ff" + ones(31)},
      // Leading zeros go, but the one before a high bit.
      {raw(0x00, 0x11, 0x00),
       "3042"
       "021f" +
           ones(31) + "021f" + ones(31)},
      {raw(0x00, 0x91, 0x11),
       "3044"
       "02200091" +
           ones(30) + "0220" + ones(32)},
  };
  for (const auto& c : cases) {
    const std::string der = DerSignature(c.raw);
    EXPECT_EQ(tolvar::EncodeHex(der), c.der);
    EXPECT_TRUE(DerShaped(der));
  }
  EXPECT_EQ(tolvar::EncodeHex(DerSignature({})), "3006020100020100");
}

}  // namespace
}  // namespace devbackend
