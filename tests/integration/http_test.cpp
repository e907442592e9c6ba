// The local HTTP service over real sockets: framework answers, the route
// table and its middlewares, the origin policy and the root WebSocket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/response.h"
#include "http/routes.h"
#include "platform/process.h"
#include "support/proc.h"
#include "support/wire.h"

namespace tolvar::http {
namespace {

using namespace std::chrono_literals;
using test::Exchange;
using test::HttpAnswer;
using test::RequestBytes;
using ::testing::HasSubstr;

constexpr std::string_view kApp = "http://127.0.0.1:14280";

// The version check as the gate sees it.
struct VersionCheck {
  std::mutex mu;
  Result<bool> answer = false;
  std::atomic<int> calls = 0;

  Result<bool> operator()() {
    ++calls;
    std::lock_guard lock(mu);
    return answer;
  }
  void Set(Result<bool> a) {
    std::lock_guard lock(mu);
    answer = std::move(a);
  }
};

// Test handlers behind the real chains: they show what reached them.
Handler Echo(std::string name) {
  return [name](Request& request, Reply& reply, const Next&) -> Result<> {
    nlohmann::ordered_json out{{"handler", name},
                               {"method", request.method},
                               {"token", request.locals[std::string(kHeaderAuthorization)]},
                               {"body", request.body}};
    if (auto id = request.params.find("id"); id != request.params.end()) out["id"] = id->second;
    reply.Json(EncodeJson(out));
    return {};
  };
}

Endpoints TestEndpoints() {
  return {
      .service = Echo("service"),
      .install = Echo("install"),
      .update = [](const Request&, const std::shared_ptr<WebSocket>& ws) -> SocketEvents {
        ws->Send("hello");
        return {.message = [ws](std::string_view m) { ws->Send("echo " + std::string(m)); }, .end = nullptr};
      },
      .play = Echo("play"),
      .stop = [](Request&, Reply&, const Next&) -> Result<> { return Fail("the stop went wrong"); },
  };
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RouteInputs inputs{.allowedOrigin = std::string(kApp),
                       .needUpdate = [this] { return version(); },
                       .elevated = {.needed = [] { return false; }}};
    server = NewServer(Routes(std::move(inputs), TestEndpoints()));
    Result<std::uint16_t> started = server->Start("127.0.0.1", 0);
    ASSERT_TRUE(started) << started.error().Text();
    port = *started;
  }

  HttpAnswer Ask(std::string_view method, std::string_view target, const test::Fields& headers = {},
                 std::string_view body = {}) {
    Result<HttpAnswer> answer = Exchange(port, RequestBytes(method, target, port, headers, body), method == "HEAD");
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer.value_or(HttpAnswer{});
  }

  // A GET /app whose head (request line to the blank line) has `size` bytes.
  std::string HeadOf(std::size_t size) {
    const std::string bare = RequestBytes("GET", "/app", port, {{"X-Pad", ""}});
    return RequestBytes("GET", "/app", port, {{"X-Pad", std::string(size - bare.size(), 'p')}});
  }

  VersionCheck version;
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
};

struct RouteCase {
  std::string method, target;
  int status;
  std::string body;  // a part of the body; for JSON the handler's name and more
  std::string contentType = "application/json";
};

TEST_F(HttpTest, RouteTable) {
  const RouteCase cases[] = {
      {"GET", "/app", 200, R"("handler":"service")"},
      {"GET", "/APP/", 200, R"("handler":"service")"},
      {"GET", "/app/", 200, R"("handler":"service")"},
      {"POST", "/app/install", 200, R"("handler":"install")"},
      {"POST", "/game/1/play/", 200, R"("handler":"play","method":"POST","token":"","body":"","id":"1")"},
      {"POST", "/GAME/Ab/PLAY", 200, R"("id":"Ab")"},
      {"POST", "/game/%2F/play", 200, R"("id":"%2F")"},
      {"POST", "/game/1/stop", 500, "the stop went wrong", "text/plain; charset=utf-8"},
      {"GET", "/game/1/play", 405, "Method Not Allowed", "text/plain; charset=utf-8"},
      {"DELETE", "/app", 405, "Method Not Allowed", "text/plain; charset=utf-8"},
      {"POST", "/game/1", 404, "Cannot POST /game/1", "text/plain; charset=utf-8"},
      {"POST", "/game//play", 404, "Cannot POST /game//play", "text/plain; charset=utf-8"},
      {"GET", "/app/../app?x=%41", 404, "Cannot GET /app/../app", "text/plain; charset=utf-8"},
      {"GET", "/caf\xc3\xa9", 404, "Cannot GET /caf\xc3\xa9", "text/plain; charset=utf-8"},
      {"PATCH", "/games", 404, "Cannot PATCH /games", "text/plain; charset=utf-8"},
      {"GET", "/", 426, "Upgrade Required", "text/plain; charset=utf-8"},
      {"GET", "/app/update", 426, "Upgrade Required", "text/plain; charset=utf-8"},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const HttpAnswer a = Ask(c.method, c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_THAT(a.body, HasSubstr(c.body));
    EXPECT_EQ(a.Header("Content-Type"), c.contentType);
    EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), kApp);
    EXPECT_EQ(a.Header("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(a.Header("Vary"), "Origin");
  }
}

TEST_F(HttpTest, HeadAnswersLikeGetWithoutBody) {
  const HttpAnswer get = Ask("GET", "/app");
  const HttpAnswer head = Ask("HEAD", "/app");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The echo names the method: "HEAD" is one letter longer than "GET".
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size() + 1));
  // The connection is still good for the next request.
  test::Connection c(port);
  ASSERT_TRUE(c.Send(RequestBytes("HEAD", "/app", port) + RequestBytes("GET", "/app", port)));
  EXPECT_EQ(c.Read(true)->status, 200);
  EXPECT_THAT(c.Read()->body, HasSubstr("service"));
}

TEST_F(HttpTest, UpdateGateOnTheGamePrefixAndInstall) {
  const bool pending = true;
  const struct {
    Result<bool> check;
    std::string body;
  } gates[] = {
      {pending, R"({"error":3,"message":"Service need update"})"},
      {Fail("backend down"), R"({"error":1,"message":"Unknown error"})"},
  };
  for (const auto& gate : gates) {
    version.Set(gate.check);
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{{"POST", "/game/1/play"},
                                                                                         {"GET", "/game/1/play"},
                                                                                         {"POST", "/game/1"},
                                                                                         {"GET", "/games"},
                                                                                         {"POST", "/app/install"}}) {
      SCOPED_TRACE(method + " " + target);
      const HttpAnswer a = Ask(method, target);
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, gate.body);
      EXPECT_EQ(a.Header("Content-Type"), "application/json");
    }
    // Routes outside the gate don't ask.
    const int before = version.calls;
    EXPECT_EQ(Ask("GET", "/app").status, 200);
    EXPECT_EQ(version.calls, before);
  }
}

TEST_F(HttpTest, BearerTokenCapture) {
  const struct {
    test::Fields headers;
    std::string token;
  } cases[] = {
      {{}, ""},
      {{{"Authorization", "Bearer abc.def"}}, "abc.def"},
      {{{"authorization", "bearer abc"}}, "bearer abc"},
      {{{"Authorization", "Basic dTpw"}}, "Basic dTpw"},
      {{{"Authorization", "Bearer Bearer x"}}, "x"},
      {{{"Authorization", "xBearer yBearer z"}}, "xyz"},
      {{{"Authorization", "BeBearer arer t"}}, "Bearer t"},  // one pass, as a replace-all
      {{{"Authorization", "Bearer first"}, {"AUTHORIZATION", "Bearer last"}}, "last"},
      {{{"Authorization", "Bearer  two"}}, " two"},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = Ask("POST", "/game/7/play", c.headers);
    EXPECT_EQ(ParseJson(a.body).value_or(nullptr).value("token", "?"), c.token) << a.body;
  }
}

TEST_F(HttpTest, OriginPolicy) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const struct {
    std::string name;
    test::Fields headers;
    int status;
  } cases[] = {
      {"our web application", {{"Origin", std::string(kApp)}}, 200},
      {"no origin: a local program", {}, 200},
      {"localhost", {{"Host", "LocalHost:" + std::to_string(port)}}, 200},
      {"a foreign origin", {{"Origin", "http://evil.example"}}, 403},
      {"a sandboxed page", {{"Origin", "null"}}, 403},
      {"ours, then a foreign one", {{"Origin", std::string(kApp)}, {"Origin", "http://evil.example"}}, 403},
      {"another port of ours", {{"Origin", "http://127.0.0.1:14281"}}, 403},
      {"a rebound host name", {{"Host", "evil.example:" + std::to_string(port)}}, 403},
      {"another port", {{"Host", "127.0.0.1:1"}}, 403},
      {"no port", {{"Host", "127.0.0.1"}}, 403},
      {"no host", {{"Host", ""}}, 403},
      {"two hosts", {{"Host", host}, {"Host", "evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = version.calls;
    const HttpAnswer a = Ask("POST", "/game/1/play", c.headers);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(a.body, "Forbidden");
      EXPECT_EQ(version.calls, before) << "nothing runs for a refused request";
    }
  }
}

TEST_F(HttpTest, Preflight) {
  const int before = version.calls;
  const HttpAnswer a = Ask("OPTIONS", "/game/1/play",
                           {{"Origin", std::string(kApp)},
                            {"Access-Control-Request-Method", "POST"},
                            {"Access-Control-Request-Headers", "authorization,content-type"},
                            {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), kApp);
  EXPECT_EQ(a.Header("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
  EXPECT_EQ(a.Header("Access-Control-Allow-Headers"), "authorization,content-type");
  EXPECT_EQ(a.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(a.Header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(a.Header("Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  EXPECT_EQ(version.calls, before) << "a preflight passes neither the gate nor anything after it";

  const HttpAnswer bare = Ask("OPTIONS", "/anything");
  EXPECT_EQ(bare.status, 204);
  EXPECT_EQ(bare.Header("Access-Control-Allow-Headers"), std::nullopt);
  EXPECT_EQ(bare.Header("Access-Control-Allow-Private-Network"), std::nullopt);
  EXPECT_EQ(Ask("OPTIONS", "/game/1/play", {{"Origin", "http://evil.example"}}).status, 403);
}

TEST_F(HttpTest, LimitsAndMalformedRequests) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const struct {
    std::string name;
    std::string bytes;
    int status;
  } cases[] = {
      {"a head of 4,096 bytes", HeadOf(kHeadLimit), 200},
      {"a head of 4,097 bytes", HeadOf(kHeadLimit + 1), 431},
      {"a body of 4 MiB", RequestBytes("POST", "/app/install", port, {}, std::string(kBodyLimit, 'b')), 200},
      {"a body of 4 MiB + 1", RequestBytes("POST", "/app/install", port, {}, std::string(kBodyLimit + 1, 'b')), 413},
      {"a chunked body over the limit",
       RequestBytes("POST", "/app/install", port, {{"Transfer-Encoding", "chunked"}}) + "200000\r\n" +
           std::string(0x200000, 'c') + "\r\n200001\r\n" + std::string(0x200001, 'c') + "\r\n0\r\n\r\n",
       413},
      {"no version", "GET /app\r\n" + host + "\r\n", 400},
      {"a bare LF", "GET /app HTTP/1.1\n" + host + "\n", 400},
      {"Content-Length with Transfer-Encoding",
       "POST /app/install HTTP/1.1\r\n" + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400},
      {"two lengths", "POST /app/install HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       400},
      {"a bad chunk", "POST /app/install HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      // A folded header line is read as one value with a blank, as HTTP allows.
      {"an obs-fold", "GET /app HTTP/1.1\r\n" + host + "X-A: a\r\n b\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Connection conn(port);
    ASSERT_TRUE(conn.Send(c.bytes));
    Result<HttpAnswer> a = conn.Read();
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->status, c.status);
    if (c.status != 200) {
      EXPECT_TRUE(conn.Closed()) << "a refusal ends the connection";
      EXPECT_EQ(Ask("GET", "/app").status, 200) << "others are still served";
    }
  }
  // A client that leaves halfway through its request.
  {
    test::Connection conn(port);
    ASSERT_TRUE(conn.Send("POST /app/install HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nabc"));
  }
  EXPECT_EQ(Ask("GET", "/app").status, 200);
}

TEST_F(HttpTest, ExpectContinue) {
  test::Connection conn(port);
  ASSERT_TRUE(
      conn.Send(RequestBytes("POST", "/app/install", port, {{"Expect", "100-continue"}, {"Content-Length", "4"}})));
  Result<HttpAnswer> interim = conn.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(conn.Send("body"));
  EXPECT_THAT(conn.Read()->body, HasSubstr(R"("body":"body")"));
}

TEST_F(HttpTest, RootSocketReadsAndDiscards) {
  log::Capture log;
  Result<test::WsClient> ws = test::WsClient::Connect(port, "/", {{"Origin", std::string(kApp)}});
  ASSERT_TRUE(ws) << ws.error().Text();
  ASSERT_TRUE(ws->Send("one"));
  ASSERT_TRUE(ws->Send(std::string(64 << 10, 'x')));  // the largest message
  ASSERT_TRUE(ws->Ping());
  EXPECT_FALSE(ws->Read(500ms)) << "the root socket never writes";
  EXPECT_EQ(ws->Pongs(), 1);
  ws->Drop();
  ASSERT_TRUE(test::WaitUntil([&] { return log.Text().find("read:") != std::string::npos; }));

  Result<test::WsClient> closing = test::WsClient::Connect(port, "/");
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->Close(), 1000);
  ASSERT_TRUE(test::WaitUntil([&] {
    const std::string text = log.Text();
    return text.find("read:") != text.rfind("read:");
  }));
  EXPECT_THAT(log.Text(), HasSubstr("level=info msg=\"read: "));
}

TEST_F(HttpTest, AMessageOver64KiBClosesItsSocketWith1009) {
  log::Capture log;  // each client's end is logged
  Result<test::WsClient> big = test::WsClient::Connect(port, "/");
  ASSERT_TRUE(big) << big.error().Text();
  ASSERT_TRUE(big->Send(std::string((64 << 10) + 1, 'x')));
  EXPECT_FALSE(big->Read());
  EXPECT_EQ(big->CloseCode(), 1009);

  // Announced, not sent: refused by the frame's header, before any payload
  // is read or room made for it.
  std::vector<test::WsClient> announced;
  for (int i = 0; i < 50; ++i) {
    Result<test::WsClient> ws = test::WsClient::Connect(port, i % 2 == 0 ? "/" : "/app/update");
    ASSERT_TRUE(ws) << ws.error().Text();
    ASSERT_TRUE(ws->SendHead(4 << 20));
    announced.push_back(std::move(*ws));
  }
  for (test::WsClient& ws : announced) {
    Result<std::string> read = ws.Read();
    if (read && *read == "hello") read = ws.Read();  // the update route's greeting
    EXPECT_FALSE(read);
    EXPECT_EQ(ws.CloseCode(), 1009);
  }
  EXPECT_EQ(Ask("GET", "/app").status, 200) << "the server serves on";
  Result<test::WsClient> next = test::WsClient::Connect(port, "/");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Close(), 1000);
  server->Stop();  // before the capture ends
}

TEST_F(HttpTest, SocketHandshakes) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const auto handshake = [&](std::string version, std::string k, test::Fields extra = {}) {
    test::Fields headers{{"Connection", "keep-alive, Upgrade"},
                         {"Upgrade", "websocket"},
                         {"Sec-WebSocket-Version", version},
                         {"Sec-WebSocket-Key", k}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return Ask("GET", "/", headers);
  };
  EXPECT_EQ(handshake("13", key).status, 101);
  EXPECT_EQ(handshake("8", key).status, 426);
  EXPECT_EQ(handshake("13", "short").status, 426);
  EXPECT_EQ(handshake("13", key, {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(Ask("HEAD", "/").status, 426);

  const HttpAnswer accepted = handshake("13", key, {{"Origin", std::string(kApp)}});
  EXPECT_EQ(accepted.Header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(accepted.Header("Access-Control-Allow-Origin"), kApp);

  Result<test::WsClient> foreign = test::WsClient::Connect(port, "/", {{"Origin", "null"}});
  ASSERT_FALSE(foreign);
  EXPECT_THAT(foreign.error().Text(), HasSubstr("declined"));
}

TEST_F(HttpTest, SocketRouteTalksBothWays) {
  Result<test::WsClient> ws = test::WsClient::Connect(port, "/App/Update/");
  ASSERT_TRUE(ws) << ws.error().Text();
  EXPECT_EQ(ws->Read(), "hello");
  ASSERT_TRUE(ws->Send("x"));
  EXPECT_EQ(ws->Read(), "echo x");
  EXPECT_EQ(ws->Close(), 1000);
}

TEST_F(HttpTest, IdleSocketsDoNotStopServing) {
  // Ten thousand and more run end to end, where the clients are in another
  // process than the server.
  (void)platform::RaiseDescriptorLimit();  // both ends are in this process
  log::Capture log;                        // each client's end is logged
  std::vector<test::WsClient> idle;
  for (int i = 0; i < 500; ++i) {
    Result<test::WsClient> ws = test::WsClient::Connect(port, "/");
    ASSERT_TRUE(ws) << "socket " << i << ": " << ws.error().Text();
    idle.push_back(std::move(*ws));
  }
  EXPECT_EQ(Ask("GET", "/app").status, 200);
  Result<test::WsClient> one = test::WsClient::Connect(port, "/app/update");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Read(), "hello");
  server->Stop();  // before the capture ends: the clients' ends are logged
}

TEST(HttpServer, BlockingRequestsRunSideBySide) {
  // Each request waits for the other: they must run on separate workers.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  Router router;
  router.Add("GET", "/wait", {[&](Request&, Reply& reply, const Next&) -> Result<> {
               std::unique_lock lock(mu);
               ++arrived;
               cv.notify_all();
               const bool both = cv.wait_for(lock, 10s, [&] { return arrived == 2; });
               reply.Text(both ? "both" : "alone", 200);
               return {};
             }},
             Runs::kBlocking);
  std::unique_ptr<Server> server = NewServer(std::move(router));
  Result<std::uint16_t> port = server->Start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  std::string first;
  std::thread other([&] { first = Exchange(*port, RequestBytes("GET", "/wait", *port)).value_or(HttpAnswer{}).body; });
  const std::string second = Exchange(*port, RequestBytes("GET", "/wait", *port)).value_or(HttpAnswer{}).body;
  other.join();
  EXPECT_EQ(first, "both");
  EXPECT_EQ(second, "both");
}

// Plays that wait until released, and the routes of the service around them.
struct HeldPlays {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool released = false;

  Router Routes() {
    return http::Routes({.allowedOrigin = std::string(kApp),
                         .needUpdate = [] { return false; },
                         .elevated = {.needed = [] { return false; }}},
                        {.service = Echo("service"), .play = [this](Request&, Reply& reply, const Next&) -> Result<> {
                           std::unique_lock lock(mu);
                           ++started;
                           cv.notify_all();
                           cv.wait(lock, [&] { return released; });
                           reply.Json("{}");
                           return {};
                         }});
  }
  bool Started(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return started == n; });
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(HttpServer, TheStateAndPreflightsNeverWaitBehindPlays) {
  (void)platform::RaiseDescriptorLimit();  // both ends are in this process
  HeldPlays plays;
  std::unique_ptr<Server> server = NewServer(plays.Routes());
  Result<std::uint16_t> port = server->Start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  std::vector<std::unique_ptr<test::Connection>> waiting;
  for (int i = 0; i < 300; ++i) {
    auto& c = waiting.emplace_back(std::make_unique<test::Connection>(*port));
    ASSERT_TRUE(c->Ok() && c->Send(RequestBytes("POST", "/game/" + std::to_string(i) + "/play", *port))) << i;
  }
  ASSERT_TRUE(plays.Started(64)) << "64 run, the others wait";

  const auto asked = std::chrono::steady_clock::now();
  Result<HttpAnswer> state = Exchange(*port, RequestBytes("GET", "/app", *port));
  Result<HttpAnswer> preflight =
      Exchange(*port, RequestBytes("OPTIONS", "/game/1/play", *port,
                                   {{"Origin", std::string(kApp)}, {"Access-Control-Request-Method", "POST"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  ASSERT_TRUE(state && preflight);
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(plays.started, 64);

  plays.Release();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    Result<HttpAnswer> answer = waiting[i]->Read();
    ASSERT_TRUE(answer) << i << ": " << answer.error().Text();
    EXPECT_EQ(answer->status, 200) << i;
  }
}

TEST(HttpServer, ARequestNoWorkerTakesIsAnswered503AtOnce) {
  constexpr std::string_view kBusy = R"({"error":1,"message":"busy"})";
  const test::Fields fromApp{{"Origin", std::string(kApp)}};
  log::Capture log;
  {
    // One play runs, and the queue holds none.
    HeldPlays plays;
    std::unique_ptr<Server> server =
        NewServer(plays.Routes(), {.blocking = {.workers = 1, .queue = 0}, .brief = {.workers = 1, .queue = 0}});
    Result<std::uint16_t> port = server->Start("127.0.0.1", 0);
    ASSERT_TRUE(port);
    test::Connection held(*port);
    ASSERT_TRUE(held.Send(RequestBytes("POST", "/game/1/play", *port)));
    ASSERT_TRUE(plays.Started(1));
    for (int i = 0; i < 3; ++i) {
      const auto asked = std::chrono::steady_clock::now();
      Result<HttpAnswer> busy = Exchange(*port, RequestBytes("POST", "/game/2/play", *port, fromApp));
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
      ASSERT_TRUE(busy);
      EXPECT_EQ(busy->status, 503);
      EXPECT_EQ(busy->body, kBusy);
      EXPECT_EQ(busy->Header("Access-Control-Allow-Origin"), kApp) << "the page can read why";
    }
    Result<HttpAnswer> foreign =
        Exchange(*port, RequestBytes("POST", "/game/2/play", *port, {{"Origin", "http://evil.example"}}));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403) << "the origin policy comes first";
    EXPECT_EQ(Exchange(*port, RequestBytes("GET", "/app", *port)).value_or(HttpAnswer{}).status, 200)
        << "the brief lane is free";
    plays.Release();
    EXPECT_EQ(held.Read().value_or(HttpAnswer{}).status, 200);
  }
  {
    // No thread can be made.
    HeldPlays plays;
    std::unique_ptr<Server> server =
        NewServer(plays.Routes(), {.threads = [](const std::function<void()>&) -> std::thread {
                    throw std::system_error(std::make_error_code(std::errc::not_enough_memory));
                  }});
    Result<std::uint16_t> port = server->Start("127.0.0.1", 0);
    ASSERT_TRUE(port);
    for (const char* target : {"/app", "/game/1/play"}) {
      Result<HttpAnswer> busy = Exchange(*port, RequestBytes(target[1] == 'a' ? "GET" : "POST", target, *port));
      ASSERT_TRUE(busy);
      EXPECT_EQ(busy->status, 503) << target;
      EXPECT_EQ(busy->body, kBusy) << target;
    }
  }
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("level=error msg=\"workers busy: 1 running, 0 waiting\""));
  EXPECT_EQ(text.find("workers busy"), text.rfind("workers busy")) << "once a minute, not per refusal";
  EXPECT_THAT(text, HasSubstr("level=error msg=\"brief workers: can't start a thread: "));
}

TEST(HttpServer, ASocketWhoseWorkNoWorkerTakesClosesWith1013) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Router router;
  router.Socket("/work", {}, [&](const Request&, const std::shared_ptr<WebSocket>& ws) {
    return SocketEvents{.message = nullptr, .end = nullptr, .work = [ws, released] {
                          ws->Send("working");
                          released.wait();
                          ws->Close();
                        }};
  });
  std::unique_ptr<Server> server = NewServer(std::move(router), {.blocking = {.workers = 1, .queue = 0}});
  Result<std::uint16_t> port = server->Start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  Result<test::WsClient> first = test::WsClient::Connect(*port, "/work");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->Read(), "working");
  Result<test::WsClient> second = test::WsClient::Connect(*port, "/work");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->Read());
  EXPECT_EQ(second->CloseCode(), 1013);
  release.set_value();
  EXPECT_FALSE(first->Read());
  EXPECT_EQ(first->CloseCode(), 1000);
}

TEST(HttpServer, StopListeningRefusesNewConnectionsAndServesTheOpenOnes) {
  Router router;
  router.Add("GET", "/", {[](Request&, Reply& reply, const Next&) -> Result<> {
               reply.Text("here", 200);
               return {};
             }},
             Runs::kBlocking);
  std::unique_ptr<Server> server = NewServer(std::move(router));
  Result<std::uint16_t> port = server->Start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  test::Connection open(*port);
  ASSERT_TRUE(open.Ok());
  ASSERT_TRUE(open.Send(RequestBytes("GET", "/", *port)));
  ASSERT_EQ(open.Read().value_or(HttpAnswer{}).body, "here");

  server->StopListening();
  EXPECT_FALSE(test::Connection(*port).Ok());
  ASSERT_TRUE(open.Send(RequestBytes("GET", "/", *port)));
  EXPECT_EQ(open.Read().value_or(HttpAnswer{}).body, "here");
  server->StopListening();  // twice, and then Stop, as at the end
}

TEST(HttpServer, ASocketTakesMessagesFromOtherThreads) {
  // As a blocking handler's progress would: sends and the close come from
  // threads that are not the connection's.
  std::promise<std::shared_ptr<WebSocket>> accepted;
  Router router;
  router.Socket("/feed", {}, [&](const Request&, const std::shared_ptr<WebSocket>& ws) {
    accepted.set_value(ws);
    return SocketEvents{};
  });
  std::unique_ptr<Server> server = NewServer(std::move(router));
  Result<std::uint16_t> port = server->Start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  Result<test::WsClient> client = test::WsClient::Connect(*port, "/feed");
  ASSERT_TRUE(client) << client.error().Text();
  std::shared_ptr<WebSocket> ws = accepted.get_future().get();

  constexpr int kEach = 100;
  std::vector<std::thread> senders;
  for (const char name : {'a', 'b'}) {
    senders.emplace_back([ws, name] {
      for (int i = 0; i < kEach; ++i) ws->Send(name + std::to_string(i));
    });
  }
  for (std::thread& t : senders) t.join();
  ws->Close();
  ws.reset();  // before the server goes: the connection belongs to its I/O context

  std::map<char, int> next{{'a', 0}, {'b', 0}};
  for (int n = 0; n < 2 * kEach; ++n) {
    Result<std::string> message = client->Read();
    ASSERT_TRUE(message) << "message " << n << ": " << message.error().Text();
    ASSERT_FALSE(message->empty());
    ASSERT_EQ(*message, message->front() + std::to_string(next[message->front()]++)) << "in the order sent";
  }
  EXPECT_EQ(next, (std::map<char, int>{{'a', kEach}, {'b', kEach}}));
  EXPECT_FALSE(client->Read()) << "the close follows the queued messages";
}

TEST(HttpServer, AHandlerFaultIsThatRequestsFailure) {
  Router router;
  router.Add("GET", "/fault", {[](Request&, Reply&, const Next&) -> Result<> { throw std::runtime_error("bad"); }});
  std::unique_ptr<Server> server = NewServer(std::move(router));
  Result<std::uint16_t> port = server->Start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  for (int i = 0; i < 2; ++i) {
    Result<HttpAnswer> a = Exchange(*port, RequestBytes("GET", "/fault", *port));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 500);
    EXPECT_EQ(a->body, "bad");
  }
}

TEST(HttpServer, ListensOnIPv4Only) {
  std::unique_ptr<Server> server = NewServer(Router{});
  Result<std::uint16_t> v6 = server->Start("::1", 0);
  ASSERT_FALSE(v6);
  EXPECT_EQ(v6.error().Text(), "listen tcp4 ::1:0: not an IPv4 address");

  std::unique_ptr<Server> first = NewServer(Router{});
  Result<std::uint16_t> port = first->Start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  std::unique_ptr<Server> second = NewServer(Router{});
  Result<std::uint16_t> taken = second->Start("127.0.0.1", *port);
  ASSERT_FALSE(taken) << "a second server must not share the port";
  EXPECT_THAT(taken.error().Text(), HasSubstr("listen tcp4 127.0.0.1:" + std::to_string(*port) + ": bind: "));
}

}  // namespace
}  // namespace tolvar::http
