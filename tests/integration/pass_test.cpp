// Game requests in a normal service instance: the update gate, the start of
// and wait for the elevated instance, and forwarding to it. A second real
// server on an ephemeral port stands in for the elevated instance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <tuple>

#include "core/json.h"
#include "core/log.h"
#include "http/routes.h"
#include "process/probe.h"
#include "support/fakes.h"
#include "support/listener.h"
#include "support/proc.h"
#include "support/wire.h"

namespace tolvar::http {
namespace {

using namespace std::chrono_literals;
using test::HttpAnswer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kAppOrigin = "http://127.0.0.1:14280";

// The elevated instance: its play shows what reached it; its stop refuses
// the body as the real one does.
Endpoints ElevatedEndpoints(std::atomic<int>& served, std::atomic<bool>& slow) {
  Handler play = [&](Request& request, Reply& reply, const Next&) -> Result<> {
    ++served;
    if (slow) std::this_thread::sleep_for(300ms);
    nlohmann::ordered_json headers = nlohmann::ordered_json::array();
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    reply.Json(EncodeJson({{"target", request.target},
                           {"id", request.params["id"]},
                           {"token", request.locals[std::string(kHeaderAuthorization)]},
                           {"headers", headers},
                           {"body", request.body}}));
    return {};
  };
  Handler stop = [&](Request&, Reply& reply, const Next&) -> Result<> {
    ++served;
    reply.Add("Set-Cookie", "a=1");
    reply.Add("Set-Cookie", "b=2");
    reply.Set("X-Elevated", "yes");
    reply.Json(R"({"error":"Invalid JSON"})", 400);
    return {};
  };
  return {.service = play, .install = play, .update = nullptr, .play = play, .stop = stop};
}

class PassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elevated = ElevatedServer();
    Result<std::uint16_t> started = elevated->Start("127.0.0.1", 0);
    ASSERT_TRUE(started) << started.error().Text();
    elevatedPort = *started;
  }

  // An elevated instance: it runs the game requests itself.
  std::unique_ptr<Server> ElevatedServer() {
    return NewServer(Routes({.allowedOrigin = std::string(kAppOrigin),
                             .needUpdate = [] { return false; },
                             .elevated = {.needed = [] { return false; }}},
                            ElevatedEndpoints(served, slow)));
  }

  // The normal instance, reaching the elevated one at `port`.
  void StartNormal(std::uint16_t port, bool needed = true) {
    Endpoints local{.service = nullptr,
                    .install = nullptr,
                    .update = nullptr,
                    .play = [this](Request&, Reply& reply, const Next&) -> Result<> {
                      ++ranLocally;
                      reply.Json(R"({"local":true})");
                      return {};
                    },
                    .stop = nullptr};
    local.stop = local.play;
    local.service = local.play;
    local.install = local.play;
    normal = NewServer(
        Routes({.allowedOrigin = std::string(kAppOrigin),
                .needUpdate = [this] { return version; },
                .elevated = {.needed = [needed] { return needed; },
                             .running =
                                 [this, port] {
                                   ++probes;
                                   return alwaysRunning || prober.Accepts(process::kProbeHost, port);
                                 },
                             .start =
                                 [this] {
                                   ++starts;
                                   if (onStart) onStart();
                                   return ElevationStart{"{name=service elevated}", [this] { return refused.load(); }};
                                 },
                             .listeners = &listeners,
                             .forwarder = &forwarder,
                             .port = port,
                             .waits = waits,
                             .pause = 20ms}},
               std::move(local)));
    Result<std::uint16_t> started = normal->Start("127.0.0.1", 0);
    ASSERT_TRUE(started) << started.error().Text();
    normalPort = *started;
  }

  HttpAnswer Ask(std::string_view method, std::string_view target, const test::Fields& headers = {},
                 std::string_view body = {}) {
    Result<HttpAnswer> a = test::Exchange(normalPort, test::RequestBytes(method, target, normalPort, headers, body));
    EXPECT_TRUE(a) << a.error().Text();
    return a.value_or(HttpAnswer{});
  }

  std::atomic<int> served = 0, ranLocally = 0, probes = 0, starts = 0;
  std::atomic<bool> slow = false, alwaysRunning = false, refused = false;
  int waits = 3;
  std::function<void()> onStart;
  Result<bool> version = false;
  process::Privilege privilege{platform::SystemAdminCheck()};
  process::Probes prober{privilege, platform::SystemNetwork()};
  test::FakeListeners listeners;
  Forwarder forwarder;
  std::unique_ptr<Server> elevated, normal;
  std::uint16_t elevatedPort = 0, normalPort = 0;
};

TEST_F(PassTest, ElevatedProcessRunsTheHandlerItself) {
  StartNormal(elevatedPort, /*needed=*/false);
  EXPECT_EQ(Ask("POST", "/game/1/play").body, R"({"local":true})");
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(served, 0);
}

TEST_F(PassTest, ForwardsTheRequestAsReceived) {
  StartNormal(elevatedPort);
  log::Capture log;
  const HttpAnswer a = Ask("POST", "/Game/5/play/?x=%41&y=1",
                           {{"Origin", std::string(kAppOrigin)},
                            {"Authorization", "Bearer tok"},
                            {"Cookie", "s=1"},
                            {"X-Multi", "one"},
                            {"X-Multi", "two"},
                            {"Content-Type", "application/json"}},
                           R"({"k":1})");
  ASSERT_EQ(a.status, 200) << a.body;
  const nlohmann::json seen = ParseJson(a.body).value_or(nullptr);
  EXPECT_EQ(seen["target"], "/Game/5/play/?x=%41&y=1");
  EXPECT_EQ(seen["id"], "5");
  EXPECT_EQ(seen["token"], "tok");
  EXPECT_EQ(seen["body"], R"({"k":1})");
  std::vector<std::string> headers;
  for (const auto& h : seen["headers"]) headers.push_back(h[0].get<std::string>() + ": " + h[1].get<std::string>());
  EXPECT_THAT(headers, ::testing::IsSupersetOf(
                           {"Origin: " + std::string(kAppOrigin), std::string("Authorization: Bearer tok"),
                            std::string("Cookie: s=1"), std::string("X-Multi: one"), std::string("X-Multi: two"),
                            std::string("Content-Type: application/json"),
                            "Host: 127.0.0.1:" + std::to_string(elevatedPort), std::string("Content-Length: 7")}));
  EXPECT_EQ(std::ranges::count_if(headers, [](const std::string& h) { return h.starts_with("Host:"); }), 1);
  EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), kAppOrigin);
  EXPECT_EQ(a.Headers("Vary"), std::vector<std::string>{"Origin"});

  EXPECT_EQ(probes, 3);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(ranLocally, 0);
  EXPECT_THAT(listeners.ports(), ElementsAre(elevatedPort));
  EXPECT_THAT(log.Text(), Not(HasSubstr("service admin start")));
}

TEST_F(PassTest, ForwardsARequestThatWaitedToContinue) {
  StartNormal(elevatedPort);
  test::Connection c(normalPort);
  ASSERT_TRUE(c.Send(
      test::RequestBytes("POST", "/game/3/play", normalPort, {{"Expect", "100-continue"}, {"Content-Length", "2"}})));
  EXPECT_EQ(c.Read()->status, 100);
  ASSERT_TRUE(c.Send("{}"));
  Result<HttpAnswer> a = c.Read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_THAT(a->body, HasSubstr(R"("body":"{}")"));
}

TEST_F(PassTest, HandsTheElevatedAnswerBackUnchanged) {
  StartNormal(elevatedPort);
  const HttpAnswer a = Ask("POST", "/game/5/stop", {}, "not json");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error":"Invalid JSON"})");
  EXPECT_EQ(a.Header("Content-Type"), "application/json");
  EXPECT_THAT(a.Headers("Set-Cookie"), ElementsAre("a=1", "b=2"));
  EXPECT_EQ(a.Header("X-Elevated"), "yes");
  EXPECT_EQ(a.Header("Content-Length"), "24");
}

TEST_F(PassTest, DeclinedPromptEndsInErrorTwo) {
  test::RefusingPort closed("127.0.0.1");
  StartNormal(closed.Port());
  log::Capture log;
  const HttpAnswer a = Ask("POST", "/game/1/play");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"error":2,"message":"Service connect failed"})");
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(probes, 1 + 3 + 1) << "one before the start, one before each pause, one after the last";
  EXPECT_THAT(log.Text(), HasSubstr("level=info msg=\"service admin start{name=service elevated}\""));
  EXPECT_EQ(listeners.calls(), 0u);
  // The next request tries again.
  Ask("POST", "/game/1/play");
  EXPECT_EQ(starts, 2);
}

TEST_F(PassTest, WaitsForAStartedInstance) {
  test::RefusingPort reserved("127.0.0.1");
  const std::uint16_t port = reserved.Port();
  std::unique_ptr<Server> late = ElevatedServer();
  onStart = [&] {
    reserved.Release();
    ASSERT_TRUE(late->Start("127.0.0.1", port));
  };
  StartNormal(port);
  const HttpAnswer a = Ask("POST", "/game/9/play");
  EXPECT_EQ(ParseJson(a.body).value_or(nullptr).value("id", ""), "9") << a.body;
  EXPECT_EQ(starts, 1);
  Ask("POST", "/game/9/play");
  EXPECT_EQ(starts, 1) << "a running instance is not started again";
}

// Ten plays at once while the port is silent: one start (one consent
// prompt), and every play is forwarded once the instance listens.
TEST_F(PassTest, ConcurrentRequestsWaitForOneStart) {
  test::RefusingPort reserved("127.0.0.1");
  const std::uint16_t port = reserved.Port();
  std::unique_ptr<Server> late = ElevatedServer();
  onStart = [&] {
    std::this_thread::sleep_for(200ms);  // the prompt
    reserved.Release();
    ASSERT_TRUE(late->Start("127.0.0.1", port));
  };
  waits = 100;
  StartNormal(port);
  std::vector<std::string> ids(10);
  {
    std::vector<std::jthread> plays;
    plays.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      plays.emplace_back([&, i] {
        const HttpAnswer a = Ask("POST", "/game/" + std::to_string(i) + "/play");
        ids[i] = ParseJson(a.body).value_or(nullptr).value("id", "");
      });
    }
  }
  EXPECT_EQ(starts, 1);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], std::to_string(i));
}

// pkexec ends with 126: every waiting play answers error 2 at once rather
// than after the whole wait, and the next play asks again.
TEST_F(PassTest, ARefusedStartAnswersEveryWaitingRequest) {
  test::RefusingPort closed("127.0.0.1");
  onStart = [&] {
    std::this_thread::sleep_for(300ms);  // the prompt, then its refusal
    refused = true;
  };
  waits = 1000;  // 20 s
  StartNormal(closed.Port());
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::string> bodies(5);
  {
    std::vector<std::jthread> plays;
    plays.reserve(bodies.size());
    for (std::string& body : bodies) plays.emplace_back([&] { body = Ask("POST", "/game/1/play").body; });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  for (const std::string& body : bodies) EXPECT_EQ(body, R"({"error":2,"message":"Service connect failed"})");
  EXPECT_EQ(starts, 1);
  refused = false;
  onStart = [&] { refused = true; };
  Ask("POST", "/game/1/play");
  EXPECT_EQ(starts, 2);
}

TEST_F(PassTest, ANewElevatedInstanceIsReachedAfterTheOldOneEnded) {
  StartNormal(elevatedPort);
  EXPECT_EQ(Ask("POST", "/game/1/play").status, 200);  // leaves a kept connection behind
  elevated->Stop();
  elevated = ElevatedServer();
  ASSERT_TRUE(elevated->Start("127.0.0.1", elevatedPort));
  const HttpAnswer a = Ask("POST", "/game/2/play");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(served, 2);
}

TEST_F(PassTest, RefusesAListenerThatIsNotOurElevatedCopy) {
  StartNormal(elevatedPort);
  listeners.SetAnswer(Fail("the listener on 127.0.0.1:1 runs as user 1000, not as root"));
  log::Capture log;
  EXPECT_EQ(Ask("POST", "/game/1/play", {{"Authorization", "Bearer secret"}}).body,
            R"({"error":2,"message":"Service connect failed"})");
  EXPECT_EQ(served, 0) << "the token never reached it";
  EXPECT_THAT(log.Text(), HasSubstr("level=error msg=\"elevated service refused: the listener on 127.0.0.1:1 runs"));
}

TEST_F(PassTest, GateRunsBeforeAnyStart) {
  test::RefusingPort closed("127.0.0.1");
  StartNormal(closed.Port());
  version = true;
  EXPECT_EQ(Ask("POST", "/game/1/play").body, R"({"error":3,"message":"Service need update"})");
  version = Fail("no version");
  EXPECT_EQ(Ask("POST", "/game/1/play").body, R"({"error":1,"message":"Unknown error"})");
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(probes, 0);
}

TEST_F(PassTest, ElevatedInstanceGoneBeforeForwarding) {
  test::RefusingPort closed("127.0.0.1");
  alwaysRunning = true;
  StartNormal(closed.Port());
  const HttpAnswer a = Ask("POST", "/game/1/play?q=1");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_THAT(a.body, HasSubstr("POST \"http://127.0.0.1:" + std::to_string(closed.Port()) +
                                "/game/1/play?q=1\": dial tcp 127.0.0.1:" + std::to_string(closed.Port()) + ": "));
}

// The elevated copy beside the user's own listens where every local process
// can reach it: it runs the plays passed on to it and refuses to install or
// update (the user's copy's routes), before any of their work runs.
TEST_F(PassTest, TheElevatedCopyBesideTheUsersOwnServesPlaysOnly) {
  std::atomic<int> installs = 0, updates = 0;
  Endpoints endpoints = ElevatedEndpoints(served, slow);
  endpoints.install = [&](Request&, Reply& reply, const Next&) -> Result<> {
    ++installs;
    reply.Json("{}");
    return {};
  };
  endpoints.update = [&](const Request&, const std::shared_ptr<WebSocket>&) {
    ++updates;
    return SocketEvents{};
  };
  std::unique_ptr<Server> beside = NewServer(Routes({.allowedOrigin = std::string(kAppOrigin),
                                                     .needUpdate = [] { return false; },
                                                     .elevated = {.needed = [] { return false; }},
                                                     .passedOnOnly = true},
                                                    std::move(endpoints)));
  const Result<std::uint16_t> port = beside->Start("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().Text();
  const test::Fields handshake{{"Connection", "Upgrade"},
                               {"Upgrade", "websocket"},
                               {"Sec-WebSocket-Version", "13"},
                               {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  for (const auto& [method, target, headers] :
       {std::tuple{"POST", "/app/install", test::Fields{}}, {"GET", "/app/update?from=1", handshake}}) {
    SCOPED_TRACE(target);
    const Result<HttpAnswer> a = test::Exchange(*port, test::RequestBytes(method, target, *port, headers));
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->status, 403);
    EXPECT_EQ(a->body, "Forbidden");
  }
  const Result<HttpAnswer> play = test::Exchange(*port, test::RequestBytes("POST", "/game/4/play", *port));
  ASSERT_TRUE(play);
  EXPECT_EQ(ParseJson(play->body).value_or(nullptr).value("id", ""), "4");
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(updates, 0);
}

TEST_F(PassTest, ClientLeavingMidwayDoesNotStopServing) {
  StartNormal(elevatedPort);
  slow = true;
  {
    test::Connection gone(normalPort);
    ASSERT_TRUE(gone.Send(test::RequestBytes("POST", "/game/1/play", normalPort)));
  }
  EXPECT_EQ(ParseJson(Ask("POST", "/game/2/play").body).value_or(nullptr).value("id", ""), "2");
}

// An elevated copy that dies while a play waits for its answer: the play is
// answered at once, and the next one starts a new copy.
TEST_F(PassTest, AnElevatedCopyThatDiesMidRequestIsNoHang) {
  std::uint16_t port = 0;
  {
    const test::Listener free("127.0.0.1");
    port = free.Port();
  }
  // It listens and never accepts: the request waits in its queue.
  Result<platform::ChildProcess> copy =
      platform::StartChildProcess(test::HelperPath(), std::vector<std::string>{"listen", std::to_string(port)});
  ASSERT_TRUE(copy) << copy.error().Text();
  ASSERT_TRUE(test::WaitUntil([&] { return prober.Accepts(process::kProbeHost, port); }));
  StartNormal(port);

  std::future<HttpAnswer> waiting = std::async(std::launch::async, [&] { return Ask("POST", "/game/1/play"); });
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "answered before the copy died";
  ASSERT_TRUE(copy->Close());
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  const HttpAnswer died = waiting.get();
  EXPECT_EQ(died.status, 500);
  EXPECT_THAT(died.body, HasSubstr("POST \"http://127.0.0.1:" + std::to_string(port) + "/game/1/play\""));
  EXPECT_EQ(starts, 0);

  EXPECT_EQ(Ask("POST", "/game/2/play").body, R"({"error":2,"message":"Service connect failed"})");
  EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace tolvar::http
