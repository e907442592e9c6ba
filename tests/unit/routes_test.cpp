// The route table with its real middlewares, in memory: which handler
// answers a request, with what, and whether the server must run it off its
// I/O threads.
#include "http/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "core/json.h"
#include "support/fakes.h"

namespace tolvar::http {
namespace {

using ::testing::HasSubstr;

constexpr std::uint16_t kServicePort = 14201;
constexpr std::string_view kApp = "http://127.0.0.1:14280";
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

Handler Named(std::string name) {
  return [name](Request& request, Reply& reply, const Next&) -> Result<> {
    nlohmann::ordered_json out{{"handler", name}, {"token", request.locals[std::string(kHeaderAuthorization)]}};
    if (auto id = request.params.find("id"); id != request.params.end()) out["id"] = id->second;
    reply.Json(EncodeJson(out));
    return {};
  };
}

struct Fixture {
  Result<bool> needUpdate = false;
  bool elevated = true;  // game requests run here
  std::atomic<int> starts = 0;
  test::FakeListeners listeners;
  Router router = Routes({.allowedOrigin = std::string(kApp),
                          .needUpdate = [this] { return needUpdate; },
                          .elevated = {.needed = [this] { return !elevated; },
                                       .running = [] { return false; },
                                       .start =
                                           [this] {
                                             ++starts;
                                             return ElevationStart{"{name=service elevated}", nullptr};
                                           },
                                       .listeners = &listeners,
                                       .waits = 0,
                                       .pause = std::chrono::milliseconds(0)}},
                         {.service = Named("service"),
                          .install = Named("install"),
                          .update = [](const Request&, const std::shared_ptr<WebSocket>&) { return SocketEvents{}; },
                          .play = Named("play"),
                          .stop = Named("stop")});

  Reply Serve(Request& request) {
    Reply reply;
    router.Serve(request, reply);
    return reply;
  }
};

Request Make(std::string method, std::string target, Fields headers = {}) {
  Request request{.method = std::move(method), .target = std::move(target), .localPort = kServicePort};
  request.headers = {{"Host", "127.0.0.1:" + std::to_string(kServicePort)}};
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  return request;
}

Fields Handshake() {
  return {{"Connection", "Upgrade"},
          {"Upgrade", "websocket"},
          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", std::string(kKey)}};
}

TEST(Routes, WhoAnswersAndOnWhichLane) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // a part of the body
    Runs lane;
    Fields headers = {};
  };
  const Case cases[] = {
      {"GET", "/app/", 200, R"("handler":"service")", Runs::kBrief},
      {"GET", "/APP", 200, R"("handler":"service")", Runs::kBrief},
      {"HEAD", "/app", 200, R"("handler":"service")", Runs::kBrief},
      {"POST", "/app", 405, "Method Not Allowed", Runs::kInline},
      {"POST", "/app/install", 200, R"("handler":"install")", Runs::kBlocking},
      {"POST", "/game/7/play", 200, R"("handler":"play","token":"","id":"7")", Runs::kBlocking},
      {"POST", "/GAME/Ab%20c/PLAY/", 200, R"("handler":"play","token":"","id":"Ab%20c")", Runs::kBlocking},
      {"POST", "/game/7/stop?x=1", 200, R"("handler":"stop","token":"","id":"7")", Runs::kBlocking},
      {"POST", "/game/7/play", 200, R"("token":"t")", Runs::kBlocking, {{"Authorization", "Bearer t"}}},
      {"GET", "/game/7/play", 405, "Method Not Allowed", Runs::kBrief},
      {"POST", "/game//play", 404, "Cannot POST /game//play", Runs::kBrief},
      {"GET", "/games", 404, "Cannot GET /games", Runs::kBrief},
      {"GET", "/nothing", 404, "Cannot GET /nothing", Runs::kInline},
      {"GET", "/", 426, "Upgrade Required", Runs::kInline},
      {"GET", "/", 101, "", Runs::kInline, Handshake()},
      {"GET", "/app/update", 426, "Upgrade Required", Runs::kInline},
      {"GET", "/App/Update/", 101, "", Runs::kInline, Handshake()},
      {"OPTIONS", "/game/7/play", 204, "", Runs::kBrief, {{"Origin", std::string(kApp)}}},
      {"POST", "/game/7/play", 403, "", Runs::kBlocking, {{"Origin", "null"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Fixture f;
    Request request = Make(c.method, c.target, c.headers);
    EXPECT_EQ(f.router.Lane(request), c.lane);
    const Reply reply = f.Serve(request);
    if (c.status == 101) {
      EXPECT_TRUE(reply.upgrade) << reply.status << " " << reply.body;
      continue;
    }
    EXPECT_FALSE(reply.upgrade);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_THAT(reply.body, HasSubstr(c.body));
  }
}

TEST(Routes, TheUpdateGateGuardsGamesAndInstallOnly) {
  struct Case {
    Result<bool> needUpdate;
    std::string body;
  };
  const Case gates[] = {
      {true, R"({"error":3,"message":"Service need update"})"},
      {Fail("backend down"), R"({"error":1,"message":"Unknown error"})"},
  };
  for (const Case& gate : gates) {
    for (const auto& [method, target] :
         {std::pair{"POST", "/game/1/play"}, {"POST", "/game/1/stop"}, {"GET", "/game"}, {"POST", "/app/install"}}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      Fixture f;
      f.needUpdate = gate.needUpdate;
      Request request = Make(method, target);
      const Reply reply = f.Serve(request);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, gate.body);
    }
    Fixture f;
    f.needUpdate = gate.needUpdate;
    Request state = Make("GET", "/app");
    EXPECT_THAT(f.Serve(state).body, HasSubstr(R"("handler":"service")")) << "the state is always answered";
  }
}

TEST(Routes, GameRequestsOfANormalInstanceGoToTheElevatedOne) {
  Fixture f;
  f.elevated = false;
  Request play = Make("POST", "/game/1/play");
  EXPECT_EQ(f.Serve(play).body, R"({"error":2,"message":"Service connect failed"})");
  EXPECT_EQ(f.starts, 1) << "nothing answers on the elevated port, so it is started";

  Request state = Make("GET", "/app");
  EXPECT_THAT(f.Serve(state).body, HasSubstr(R"("handler":"service")")) << "the state is this instance's own";
  EXPECT_EQ(f.starts, 1);
}

}  // namespace
}  // namespace tolvar::http
