// The game endpoints over real sockets, with the game sessions against the
// stand-in backend and launcher drivers that record what they are asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "backend_fixture.h"
#include "game/game.h"
#include "http/game.h"
#include "http/routes.h"
#include "support/proc.h"
#include "support/wire.h"

namespace tolvar::http {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class RecordingDriver : public launcher::Driver {
 public:
  Result<> Login(std::string_view name, std::string_view password) override {
    const std::lock_guard lock(mu);
    logins.push_back(std::string(name) + "|" + std::string(password));
    return {};
  }
  void Kill() override { ++kills; }
  std::mutex mu;
  std::vector<std::string> logins;
  std::atomic<int> kills = 0;
};

class GameEndpointsTest : public test::BackendTest {
 protected:
  void SetUp() override {
    limits.stall = std::chrono::seconds(2);  // a held backend call ends soon
    BackendTest::SetUp();
    game = std::make_unique<game::Game>(
        client->config, client->api,
        [this]() -> Result<std::string> {
          if (!hardware) return Fail("no machine identifier");
          return "0123456789abcdef0123456789abcdef";
        },
        game::Launchers{&steam, &rockstar}, [] { return std::chrono::milliseconds(20); });
    Endpoints endpoints{.play = Play(*game), .stop = Stop(*game)};
    local = NewServer(Routes({.allowedOrigin = "http://127.0.0.1:14280",
                              .needUpdate = [] { return false; },
                              .elevated = {.needed = [] { return false; }}},
                             std::move(endpoints)));
    port = local->Start("127.0.0.1", 0).value();
  }
  void TearDown() override {
    local.reset();
    game.reset();
  }

  test::HttpAnswer Ask(std::string_view target, const test::Fields& headers, std::string_view body = {}) {
    Result<test::HttpAnswer> a = test::Exchange(port, test::RequestBytes("POST", target, port, headers, body));
    EXPECT_TRUE(a) << a.error().Text();
    return a.value_or(test::HttpAnswer{});
  }
  static test::Fields Json(std::string_view type = "application/json") {
    return {{"Authorization", "Bearer tok"}, {"Content-Type", std::string(type)}};
  }
  std::size_t BackendRequests() const { return server.Requests().size(); }

  RecordingDriver steam, rockstar;
  std::atomic<bool> hardware = true;
  std::unique_ptr<game::Game> game;
  std::unique_ptr<Server> local;
  std::uint16_t port = 0;
};

TEST_F(GameEndpointsTest, PlayAndStopASession) {
  const test::HttpAnswer played = Ask("/game/730/play", Json("Application/JSON; charset=utf-8"), R"({"package":"p1"})");
  EXPECT_EQ(played.status, 200);
  const json answer = json::parse(played.body);
  const std::string session = answer["session"];
  EXPECT_EQ(played.body,
            R"({"launcher":"PLAY_LAUNCHER_STEAM","session":")" + session + R"(","type":"PLAY_TYPE_RENT"})");
  EXPECT_EQ(steam.logins, std::vector<std::string>{"lender_anna|correct horse battery staple"});
  const devbackend::Request request = server.Requests().at(0);
  EXPECT_EQ(request.target, "/v1/game/730/play");
  EXPECT_EQ(request.body, R"({"hardware":"0123456789abcdef0123456789abcdef","package":"p1"})");
  EXPECT_EQ(request.Header("Authorization"), "Bearer tok");

  const test::HttpAnswer stopped = Ask("/game/730/stop", {{"Authorization", "Bearer tok"}});
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, R"({"data":{"session":")" + session + R"("}})");
  ASSERT_TRUE(test::WaitUntil([&] { return steam.kills == 1 && rockstar.kills == 1; }));
  EXPECT_FALSE(game->Session(session).has_value());
}

// The web application reads the backend's data as the backend wrote it:
// an identifier past 2^53 keeps its last digits.
TEST_F(GameEndpointsTest, TheBackendsDataComesBackAsWritten) {
  constexpr const char* kData = R"({"n":2,"big":9007199254740993,"list":[1,2.0,3]})";
  server.Script("POST", "v3/game/*/stop", {.body = kData}, 1);
  EXPECT_EQ(Ask("/game/730/stop", {{"Authorization", "Bearer tok"}}).body, std::string(R"({"data":)") + kData + "}");
  server.Script("POST", "v1/game/*/play", {.status = 403, .body = std::string(R"({"code":9,"data":)") + kData + "}"},
                1);
  EXPECT_EQ(Ask("/game/1/play", Json(), "{}").body, std::string(R"({"code":9,"data":)") + kData + "}");
}

TEST_F(GameEndpointsTest, TheWatcherEndsASessionTheBackendEnded) {
  const std::string session = json::parse(Ask("/game/rockstar-gta/play", Json(), "{}").body)["session"];
  EXPECT_EQ(rockstar.logins, std::vector<std::string>{"lender_anna|correct horse battery staple"});
  server.EndSessions(devbackend::State::End::kExpire, session);
  ASSERT_TRUE(test::WaitUntil([&] { return steam.kills == 1 && rockstar.kills == 1; }));
  EXPECT_EQ(game->SessionCount(), 0u);
}

TEST_F(GameEndpointsTest, UndecodableBodiesGet400AndReachNoBackend) {
  const struct {
    const char* name;
    test::Fields headers;
    std::string body;
  } cases[] = {
      {"text/plain", Json("text/plain"), "{}"},
      {"no content type", {{"Authorization", "Bearer tok"}}, "{}"},
      {"no body", Json(), ""},
      {"an array", Json(), "[]"},
      {"broken", Json(), "{"},
      {"a package that is not a text", Json(), R"({"package":5})"},
  };
  for (const auto& c : cases) {
    const test::HttpAnswer a = Ask("/game/1/play", c.headers, c.body);
    EXPECT_EQ(a.status, 400) << c.name;
    EXPECT_EQ(a.body, R"({"error":"Invalid JSON"})") << c.name;
  }
  EXPECT_EQ(BackendRequests(), 0u);
}

TEST_F(GameEndpointsTest, NullAndOtherMembersPlayWithAnEmptyPackage) {
  for (const char* body : {"null", R"({"other":1})"}) {
    EXPECT_EQ(Ask("/game/1/play", Json(), body).status, 200) << body;
    // The session's watcher may have asked since: the last play's body.
    std::string sent;
    for (const devbackend::Request& r : server.Requests()) {
      if (r.method == "POST") sent = r.body;
    }
    EXPECT_EQ(json::parse(sent)["package"], "") << body;
  }
}

TEST_F(GameEndpointsTest, FailuresAreAnsweredWith200AndAnEnvelope) {
  server.Script("POST", "v1/game/refused/play",
                {.status = 403, .body = R"({"code":9,"reason":"not your turn","message":"","data":null})"});
  testing::internal::CaptureStdout();
  const test::HttpAnswer refused = Ask("/game/refused/play", Json(), "{}");
  hardware = false;
  const test::HttpAnswer noHardware = Ask("/game/1/play", Json(), "{}");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, R"({"code":9,"reason":"not your turn"})");
  EXPECT_EQ(noHardware.status, 200);
  EXPECT_EQ(noHardware.body, R"({"error":1,"message":"Unknown error"})");
  EXPECT_THAT(console, HasSubstr(R"("message":"not your turn"})"));
  EXPECT_THAT(console, HasSubstr(R"("message":"hid"})"));
  EXPECT_EQ(std::ranges::count(console, '\n'), 2);

  server.Script("POST", "v3/game/*/stop", {.drop = devbackend::Drop::kBefore});
  EXPECT_EQ(Ask("/game/1/stop", {}).body, R"({"error":1,"message":"Unknown error"})");
}

// A play that the backend takes and never answers is answered with the
// error envelope once the stall limit has passed; no launcher is asked.
TEST_F(GameEndpointsTest, AHeldPlayEndsInAnErrorForTheCaller) {
  server.Script("POST", "v1/game/*/play", {.hold = true}, 1);
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  const test::HttpAnswer held = Ask("/game/730/play", Json(), "{}");
  const auto took = std::chrono::steady_clock::now() - start;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(held.body, R"({"error":1,"message":"Unknown error"})");
  EXPECT_GE(took, limits.stall);
  EXPECT_LT(took, limits.stall + std::chrono::seconds(3));
  const std::lock_guard lock(steam.mu);
  EXPECT_TRUE(steam.logins.empty());
}

TEST_F(GameEndpointsTest, TheGameIdTravelsAsWrittenAndAsOneSegment) {
  for (const char* id : {"Half%20Life", "a%2Fb", "%C3%BCber"}) {
    Ask("/game/" + std::string(id) + "/stop", {});
    EXPECT_EQ(server.Requests().back().target, "/v3/game/" + std::string(game::PathSegment(id)) + "/stop") << id;
  }
  EXPECT_EQ(server.Requests().back().target, "/v3/game/%25C3%25BCber/stop");
}

}  // namespace
}  // namespace tolvar::http
