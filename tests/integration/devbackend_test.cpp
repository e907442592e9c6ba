// The stand-in backend: its endpoints as the client sees them through Call,
// its scripting in-process and over its control endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "core/encoding.h"
#include "integration/backend_fixture.h"
#include "platform/aes.h"
#include "support/files.h"
#include "support/wire.h"

namespace tolvar::test {
namespace {

using devbackend::Answer;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;

class DevBackendTest : public BackendTest {
 protected:
  Response Call(std::string_view method, std::string_view path, const std::optional<json>& body = std::nullopt,
                std::optional<std::string_view> token = std::nullopt) {
    const Called called = BackendTest::Call(method, path, body, token);
    EXPECT_TRUE(called.result.has_value()) << called.result.error().Text();
    return called.result.value_or(Response{});
  }

  // Over HTTP, as a test that runs the stand-in as a subprocess does.
  platform::HttpReply Control(std::string_view method, std::string_view path,
                              const std::optional<std::string>& body = {}) {
    const std::string url = server.Url() + "/_dev/" + std::string(path);
    Result<platform::HttpReply> reply = http->Send({.method = method, .url = url, .json = body});
    EXPECT_TRUE(reply.has_value()) << reply.error().Text();
    return reply.value_or(platform::HttpReply{});
  }

  std::unique_ptr<platform::HttpClient> http = platform::NewHttpClient(platform::TransferLimits{});
};

const json kPlay = {{"hardware", "0123456789abcdef0123456789abcdef"}, {"package", ""}};

TEST_F(DevBackendTest, ListsTheConfiguredVersionFirst) {
  const Response r = Call("POST", "v3/app/desktop", json{{"support", true}});
  const json& versions = r.data["data"];
  ASSERT_GE(versions.size(), 2u);
  EXPECT_EQ(versions[0]["code"], 20.0);
  EXPECT_EQ(versions[0]["name"], "2.0");
  EXPECT_TRUE(versions[0]["date"].is_number());
  EXPECT_LT(versions[1]["code"], versions[0]["code"]);
}

TEST_F(DevBackendTest, LentPasswordsDecryptWithTheConfiguredKey) {
  const Result<platform::Aes> aes = platform::Aes::New(DecodeHexPrefix(DevConfig().game.account.password.secret));
  ASSERT_TRUE(aes.has_value()) << aes.error().Text();
  for (const devbackend::Account& account : devbackend::Server::Accounts()) {
    const Response r = Call("POST", "v1/game/730/play", kPlay, "token");
    ASSERT_EQ(r.data["account"]["name"], account.name);
    EXPECT_EQ(r.data["account"]["id"], account.id);
    const std::string sealed = r.data["account"]["password"];
    const std::string bytes = DecodeBase64URLPrefix(sealed);
    EXPECT_EQ(EncodeBase64URL(bytes), sealed) << "padded base64url";
    ASSERT_EQ(bytes.size(), 16 + account.password.size());
    const Result<std::string> plain = aes->DecryptCFB(bytes.substr(0, 16), bytes.substr(16));
    ASSERT_TRUE(plain.has_value()) << plain.error().Text();
    EXPECT_EQ(*plain, account.password);
  }
}

TEST_F(DevBackendTest, PlaysWatchesAndStopsASession) {
  const Response play = Call("POST", "v1/game/730/play", kPlay, "token");
  EXPECT_EQ(play.data["launcher"], "PLAY_LAUNCHER_STEAM");
  EXPECT_EQ(play.data["game"], "730");
  EXPECT_TRUE(play.data["type"].is_string());
  const std::string session = play.data["session"];
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Call("POST", "v1/game/rockstar-gta5/play", kPlay, "token").data["launcher"], "PLAY_LAUNCHER_SOCIAL_CLUB");

  EXPECT_EQ(Call("GET", "v1/game/play/" + session, std::nullopt, "token").data,
            json::parse(R"({"type":1,"expire":false,"stop":false,"disable":false})"));
  EXPECT_EQ(Call("POST", "v3/game/730/stop", std::nullopt, "token").data.dump(), R"({"session":")" + session + "\"}");
  EXPECT_EQ(Call("GET", "v1/game/play/" + session, std::nullopt, "token").data["stop"], true);

  const Response again = Call("POST", "v3/game/730/stop", std::nullopt, "token");
  EXPECT_NE(again.code, 0) << "nothing left to stop";
  EXPECT_NE(Call("GET", "v1/game/play/" + session, std::nullopt, "another user").code, 0);
}

TEST_F(DevBackendTest, GameCallsWithoutABearerTokenAreRefused) {
  const struct {
    const char* method;
    const char* path;
    std::optional<std::string_view> token;
  } cases[] = {
      {"POST", "v1/game/730/play", std::nullopt},
      {"POST", "v1/game/730/play", ""},
      {"GET", "v1/game/play/s1", std::nullopt},
      {"POST", "v3/game/730/stop", std::nullopt},
  };
  for (const auto& c : cases) {
    const Response r = Call(c.method, c.path, std::nullopt, c.token);
    EXPECT_EQ(r.code, 401) << c.path;
    EXPECT_EQ(r.reason, "unauthorized") << c.path;
  }
}

TEST_F(DevBackendTest, TakesHardwareDescriptions) {
  const json hardware = {{"system", nullptr}, {"os", nullptr},     {"cpu", nullptr},
                         {"gpu", nullptr},    {"memory", nullptr}, {"config", nullptr}};
  EXPECT_EQ(Call("POST", "v3/hardware/0123456789abcdef0123456789abcdef", hardware).data["error"], 0.0);
  EXPECT_NE(Call("POST", "v3/hardware/0123456789abcdef0123456789abcdef").error, 0) << "no body";
  json reordered = {{"os", nullptr}, {"system", nullptr}};
  for (const char* key : {"cpu", "gpu", "memory", "config"}) reordered[key] = nullptr;
  EXPECT_NE(Call("POST", "v3/hardware/0123456789abcdef0123456789abcdef", reordered).error, 0) << "keys out of order";
}

TEST_F(DevBackendTest, ScriptsAnswerInOrderForTheirCount) {
  server.Script("POST", "v1/game/*/play", Answer{.status = 403, .body = R"({"code":5,"reason":"first"})"}, 2);
  server.Script("*", "v1/game/*/play", Answer{.status = 500, .body = R"({"code":6,"reason":"then"})"}, 1);
  std::vector<std::string> reasons;
  reasons.reserve(4);
  for (int i = 0; i < 4; ++i)
    reasons.push_back(Call("POST", "v1/game/g" + std::to_string(i) + "/play", kPlay, "t").reason);
  EXPECT_THAT(reasons, ::testing::ElementsAre("first", "first", "then", ""));

  server.Script("GET", "v3/app/desktop", Answer{.body = "{}"});  // another method: no match
  EXPECT_FALSE(Call("POST", "v3/app/desktop").data.empty());

  server.Script("POST", "v3/app/desktop", Answer{.body = R"({"late":1})", .delay = std::chrono::milliseconds(300)}, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("POST", "v3/app/desktop").data.dump(), R"({"late":1})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  server.Reset();
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(Call("POST", "v1/game/g/play", kPlay, "t").reason, "") << "scripts are gone";
}

TEST_F(DevBackendTest, ControlEndpointScriptsRecordsAndResets) {
  const platform::HttpReply scripted = Control("POST", "script", R"({"method":"GET","path":"v1/game/play/*","times":1,
      "status":302,"headers":{"Location":"/v1/game/play/next","Set-Cookie":["a=1; Path=/","b=2; Path=/"]}})");
  EXPECT_EQ(scripted.status, 200) << scripted.body;
  EXPECT_EQ(Control("POST", "script", R"({"path":"v1/game/play/next","json":{"expire":true}})").status, 200);

  const Response r = Call("GET", "v1/game/play/s9", std::nullopt, "t");
  EXPECT_EQ(r.data.dump(), R"({"expire":true})");
  EXPECT_THAT(Last().Header("Cookie").value_or(""), ::testing::AllOf(HasSubstr("a=1"), HasSubstr("b=2")));

  const platform::HttpReply recorded = Control("GET", "requests");
  ASSERT_EQ(recorded.status, 200);
  const json requests = json::parse(recorded.body);
  ASSERT_EQ(requests.size(), 2u) << "control requests are not recorded";
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["target"], "/v1/game/play/s9");
  EXPECT_EQ(requests[1]["target"], "/v1/game/play/next");
  EXPECT_EQ(requests[0]["body"], "");
  EXPECT_TRUE(requests[0]["connection"].is_number());
  EXPECT_THAT(requests[0]["headers"].dump(), HasSubstr(R"(["Authorization","Bearer t"])"));

  for (const char* bad : {"not json", "[]", R"({"method":"GET"})", R"({"path":"x","status":"teapot"})"}) {
    const platform::HttpReply refused = Control("POST", "script", bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_THAT(refused.body, HasSubstr("bad script")) << bad;
  }
  EXPECT_EQ(Control("POST", "reset").status, 200);
  EXPECT_EQ(Control("GET", "requests").body, "[]");
  EXPECT_EQ(Control("GET", "nothing").status, 404);
}

// The modes that stand for a slow or silent backend: a held request gets
// nothing while the connection stays open, a trickled body comes at its
// pace, and a passed one is the stand-in's own answer, late.
TEST_F(DevBackendTest, ScriptsHoldTrickleAndPass) {
  ASSERT_EQ(Control("POST", "script", R"({"path":"v3/app/desktop","times":1,"hold":true})").status, 200);
  Connection held(server.Port());
  ASSERT_TRUE(held.Send(RequestBytes("POST", "/v3/app/desktop", server.Port())).has_value());
  const Result<std::string> nothing = held.ReadToEnd(std::chrono::milliseconds(500));
  EXPECT_FALSE(nothing.has_value()) << "a held request was answered or closed";

  ASSERT_EQ(Control("POST", "script", R"({"path":"v3/app/desktop","times":1,"body":"{\"a\":1}","trickle":10})").status,
            200);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("POST", "v3/app/desktop").data.dump(), R"({"a":1})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600)) << "7 bytes at 10 a second";

  ASSERT_EQ(Control("POST", "script", R"({"path":"v1/game/*/play","times":1,"pass":true,"delay_ms":300})").status, 200);
  start = std::chrono::steady_clock::now();
  const Response lent = Call("POST", "v1/game/730/play", kPlay, "token");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(lent.data["account"]["name"], devbackend::Server::Accounts().front().name);
  EXPECT_TRUE(lent.data["session"].is_string());
}

// The web application's files over HTTP, each with its type; nothing else
// under /app/static, and the update's files beside them still served.
TEST_F(DevBackendTest, ServesTheWebApplication) {
  const std::string service =
      "%7B%22version%22%3A%7B%22name%22%3A%222.0%22%2C%22code%22%3A20%7D%2C%22install%22%3Afalse"
      "%2C%22open_time%22%3A0%2C%22need_update%22%3Atrue%7D";
  const struct {
    const char* target;
    int status;
    const char* type;      // Content-Type's start; nullptr: not checked
    const char* contains;  // in the body
  } cases[] = {
      {"/app", 200, "text/html", "<script src=\"/app/static/app.js\""},
      {"/app/", 200, "text/html", "<script src=\"/app/static/app.js\""},
      {"/app?service=x", 200, "text/html", "<!doctype html>"},
      {"/app/?service=x", 200, "text/html", "<!doctype html>"},
      {"/app/static/app.js", 200, "text/javascript", "/app/update"},
      {"/app/static/app.css", 200, "text/css", "progress"},
      {"/app/static/logo.svg", 200, "image/svg+xml", "<svg"},
      {"/logo.svg", 200, "image/svg+xml", "<svg"},
      {"/app/static/config.js", 200, "text/javascript", "window.standIn"},
      {"/app/static/missing.js", 404, nullptr, ""},
      {"/app/static/", 404, nullptr, ""},
      {"/app/static/../../tools/devbackend/state.cpp", 404, nullptr, ""},
      {"/app/static/..%2F..%2Fconfig%2Fdev.yml", 404, nullptr, ""},
      {"/app/static/app.js/", 404, nullptr, ""},
      {"/app/index.html", 404, nullptr, ""},
      {"/static/app.js", 404, nullptr, ""},
      {"/app/update.exe", 200, "application/octet-stream", ""},
      {"/app/update/20", 200, "application/octet-stream", ""},
      {"/app/update/20.sig", 200, "application/octet-stream", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Result<HttpAnswer> answer = Exchange(server.Port(), RequestBytes("GET", c.target, server.Port()));
    ASSERT_TRUE(answer.has_value()) << answer.error().Text();
    EXPECT_EQ(answer->status, c.status) << answer->body.substr(0, 200);
    if (c.type) {
      EXPECT_THAT(answer->Header("Content-Type").value_or(""), ::testing::StartsWith(c.type));
    }
    EXPECT_THAT(answer->body, HasSubstr(c.contains));
  }
  const Result<HttpAnswer> page =
      Exchange(server.Port(), RequestBytes("GET", "/app?service=" + service, server.Port()));
  ASSERT_TRUE(page.has_value()) << page.error().Text();
  EXPECT_EQ(page->body, Exchange(server.Port(), RequestBytes("GET", "/app", server.Port()))->body);
  // Only GET: the page is no endpoint to post to.
  EXPECT_EQ(Exchange(server.Port(), RequestBytes("POST", "/app", server.Port()))->status, 404);
}

// config.js hands the app a token that the game calls take and games of
// both launchers, whose plays lend accounts.
TEST_F(DevBackendTest, WebApplicationSettingsWorkWithTheGameCalls) {
  const Result<HttpAnswer> answer =
      Exchange(server.Port(), RequestBytes("GET", "/app/static/config.js", server.Port()));
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  const std::string& script = answer->body;
  const std::size_t open = script.find("Object.freeze("), close = script.rfind(");");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  const json settings = json::parse(script.substr(open + 14, close - open - 14));
  const std::string token = settings["token"];
  ASSERT_FALSE(token.empty());
  std::set<std::string> launchers;
  for (const json& game : settings["games"]) {
    SCOPED_TRACE(game.dump());
    const std::string id = game["id"];
    EXPECT_FALSE(std::string(game["name"]).empty());
    launchers.insert(game["launcher"]);
    const Response play = Call("POST", "v1/game/" + id + "/play", kPlay, token);
    EXPECT_EQ(play.data["launcher"],
              game["launcher"] == "rockstar" ? "PLAY_LAUNCHER_SOCIAL_CLUB" : "PLAY_LAUNCHER_STEAM");
    EXPECT_EQ(Call("POST", "v3/game/" + id + "/stop", std::nullopt, token).data["session"], play.data["session"]);
  }
  EXPECT_EQ(launchers, (std::set<std::string>{"rockstar", "steam"}));
}

TEST(DevBackend, PortOfAnAddress) {
  const struct {
    const char* url;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"http://127.0.0.1:14280", 14280}, {"http://127.0.0.1:0/", 0},
      {"http://localhost", 80},          {"http://[::1]", 80},
      {"http://[::1]:81/x", 81},         {"127.0.0.1:5", std::nullopt},
      {"http://h:70000", std::nullopt},  {"http://h:", std::nullopt},
      {"http://h:8o", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(devbackend::PortOf(c.url), c.port) << c.url;
}

// The update's files over HTTP: what the transport does with each knob.
class UpdateServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "tolvar_update.exe", executor);
    const Result<void> started = server.Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
  }

  // Over the control endpoint, as a test that runs the stand-in as a
  // subprocess sets them.
  void Set(const std::string& settings) {
    const Result<platform::HttpReply> reply =
        http->Send({.method = "POST", .url = server.Url() + "/_dev/update", .json = settings});
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    ASSERT_EQ(reply->status, 200) << reply->body;
  }

  std::string Get(std::string_view target, const Fields& headers = {}) const {
    return RequestBytes("GET", target, server.Port(), headers);
  }

  static std::string Resource(std::uint64_t from, std::uint64_t to) {
    std::string out(to - from, '\0');
    devbackend::ResourceBytes(from, out);
    return out;
  }

  const std::string executor = "MZ" + std::string(70000, 'e');
  TempDir dir;
  devbackend::Server server{DevConfig(), {.executor = dir / "tolvar_update.exe"}};
  std::unique_ptr<platform::HttpClient> http = platform::NewHttpClient(platform::TransferLimits{});
};

TEST_F(UpdateServingTest, FramedFilesKeepTheConnection) {
  Set(R"({"size":300000,"executor":{"signature":"long","framing":"chunked"}})");
  Connection connection(server.Port());
  ASSERT_TRUE(connection.Ok());
  const struct {
    const char* target;
    const char* range;
    int status;
    const char* length;  // Content-Length; nullptr: chunked
    std::string body;
  } cases[] = {
      {"/app/update/20", "", 200, "300000", Resource(0, 300000)},
      {"/app/update/20", "bytes=299990-", 206, "10", Resource(299990, 300000)},
      {"/app/update.exe", "", 200, nullptr, executor},
      {"/app/update.exe", "bytes=70001-", 206, nullptr, "e"},
      {"/app/update/20", "bytes=1-2", 206, "2", Resource(1, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.range);
    ASSERT_TRUE(connection.Send(Get(c.target, *c.range ? Fields{{"Range", c.range}} : Fields{})).has_value());
    const Result<HttpAnswer> answer = connection.Read();
    ASSERT_TRUE(answer.has_value()) << answer.error().Text();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->Header("Content-Length"), c.length ? std::optional<std::string>(c.length) : std::nullopt);
    EXPECT_EQ(answer->Header("Transfer-Encoding"), c.length ? std::nullopt : std::optional<std::string>("chunked"));
    EXPECT_EQ(answer->Header("Connection"), std::nullopt);
    EXPECT_TRUE(answer->body == c.body) << answer->body.size() << " bytes";
  }
  ASSERT_TRUE(connection.Send(Get("/app/update.exe.sig")).has_value());
  const Result<HttpAnswer> signature = connection.Read();
  ASSERT_TRUE(signature.has_value()) << signature.error().Text();
  EXPECT_EQ(signature->body.size(), devbackend::kLongSignature);
  EXPECT_EQ(signature->body.back(), '\0');
  EXPECT_EQ(server.Requests().size(), std::size(cases) + 1) << "on one connection";
  EXPECT_EQ(server.Requests().back().connection, server.Requests().front().connection);
}

TEST_F(UpdateServingTest, UnframedCutAndOverstatedFilesEndWithTheConnection) {
  const struct {
    const char* settings;
    const char* range;
    const char* length;      // Content-Length; nullptr: none
    std::uint64_t from, to;  // the resource's bytes that come
  } cases[] = {
      {R"({"size":5000,"resource":{"framing":"close"}})", "", nullptr, 0, 5000},
      {R"({"size":5000,"resource":{"framing":"close"}})", "bytes=4000-", nullptr, 4000, 5000},
      {R"({"size":5000,"resource":{"overstate":100}})", "", "5100", 0, 5000},
      {R"({"size":5000,"resource":{"cut":1000}})", "", "5000", 0, 1000},
      {R"({"size":5000,"resource":{"cut":1000}})", "bytes=3000-", "2000", 3000, 4000},
      {R"({"size":5000,"resource":{"cut":0}})", "", "5000", 0, 0},
      {R"({"size":5000,"resource":{"cut":9000}})", "", "5000", 0, 5000},  // a cut past the end: all of it, then the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " " + c.range);
    Set(c.settings);
    Connection connection(server.Port());
    ASSERT_TRUE(connection.Send(Get("/app/update/20", *c.range ? Fields{{"Range", c.range}} : Fields{})).has_value());
    const Result<std::string> raw = connection.ReadToEnd();
    ASSERT_TRUE(raw.has_value()) << raw.error().Text();
    const std::size_t end = raw->find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::string head = raw->substr(0, end + 2), body = raw->substr(end + 4);
    EXPECT_THAT(head, ::testing::StartsWith(*c.range ? "HTTP/1.1 206 " : "HTTP/1.1 200 "));
    EXPECT_THAT(head, HasSubstr("\r\nConnection: close\r\n"));
    if (c.length) {
      EXPECT_THAT(head, HasSubstr("\r\nContent-Length: " + std::string(c.length) + "\r\n"));
    } else {
      EXPECT_THAT(head, ::testing::Not(HasSubstr("Content-Length")));
    }
    EXPECT_THAT(head, ::testing::Not(HasSubstr("Transfer-Encoding")));
    EXPECT_EQ(body.size(), c.to - c.from);
    EXPECT_TRUE(body == Resource(c.from, c.to)) << "other bytes";
  }
}

TEST_F(UpdateServingTest, ThrottledFilesComeAtTheirRate) {
  // 50 KiB at 100 KiB/s: half a second, a piece every tenth of it.
  server.SetUpdate({.size = 50 * 1024, .resource = {.transfer = {.rate = 100 * 1024}}});
  const auto start = std::chrono::steady_clock::now();
  const Result<HttpAnswer> whole = Exchange(server.Port(), Get("/app/update/20"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(whole.has_value()) << whole.error().Text();
  EXPECT_TRUE(whole->body == Resource(0, 50 * 1024));
  EXPECT_GE(took, std::chrono::milliseconds(450));

  // The first tenth comes after a tenth of a second, not with the rest at the
  // end: the whole file would take ten minutes, and the read gives up after
  // five seconds without a byte.
  server.SetUpdate({.size = 60 * 1024 * 1024, .resource = {.transfer = {.cut = 10 * 1024, .rate = 100 * 1024}}});
  Connection connection(server.Port());
  ASSERT_TRUE(connection.Send(Get("/app/update/20")).has_value());
  const Result<std::string> raw = connection.ReadToEnd();
  ASSERT_TRUE(raw.has_value()) << raw.error().Text();
  EXPECT_TRUE(raw->ends_with(Resource(0, 10 * 1024)));
}

}  // namespace
}  // namespace tolvar::test
