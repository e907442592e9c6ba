// The stand-in backend: its endpoints as the client sees them through Make,
// its scripting in-process and over its control endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/encoding.h"
#include "integration/backend_fixture.h"
#include "platform/aes.h"

namespace tolvar::test {
namespace {

using devbackend::Answer;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;

class DevBackendTest : public BackendTest {
 protected:
  Response Call(std::string_view method, std::string_view path, const std::optional<json>& body = std::nullopt,
                std::optional<std::string_view> token = std::nullopt) {
    const Made made = Make(method, path, body, token);
    EXPECT_TRUE(made.result.has_value()) << made.result.error().Text();
    return made.result.value_or(Response{});
  }

  // Over HTTP, as a test that runs the stand-in as a subprocess does.
  platform::HttpReply Control(std::string_view method, std::string_view path, std::optional<std::string> body = {}) {
    const std::string url = server.Url() + "/_dev/" + std::string(path);
    Result<platform::HttpReply> reply = http->Send({.method = method, .url = url, .json = body});
    EXPECT_TRUE(reply.has_value()) << reply.error().Text();
    return reply.value_or(platform::HttpReply{});
  }

  std::unique_ptr<platform::HttpClient> http = platform::NewHttpClient();
};

const json kPlay = {{"hardware", "0123456789abcdef0123456789abcdef"}, {"package", ""}};

TEST_F(DevBackendTest, ListsTheConfiguredVersionFirst) {
  const Response r = Call("POST", "v3/app/desktop", json{{"support", true}});
  const json& versions = r.Data["data"];
  ASSERT_GE(versions.size(), 2u);
  EXPECT_EQ(versions[0]["code"], 20.0);
  EXPECT_EQ(versions[0]["name"], "2.0");
  EXPECT_TRUE(versions[0]["date"].is_number());
  EXPECT_LT(versions[1]["code"], versions[0]["code"]);
}

TEST_F(DevBackendTest, LentPasswordsDecryptWithTheConfiguredKey) {
  const Result<platform::Aes> aes = platform::Aes::New(DecodeHexPrefix(DevConfig().Game.Account.Password.Secret));
  ASSERT_TRUE(aes.has_value()) << aes.error().Text();
  for (const devbackend::Account& account : devbackend::Server::Accounts()) {
    const Response r = Call("POST", "v1/game/730/play", kPlay, "token");
    ASSERT_EQ(r.Data["account"]["name"], account.name);
    EXPECT_EQ(r.Data["account"]["id"], account.id);
    const std::string sealed = r.Data["account"]["password"];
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
  EXPECT_EQ(play.Data["launcher"], "PLAY_LAUNCHER_STEAM");
  EXPECT_EQ(play.Data["game"], "730");
  EXPECT_TRUE(play.Data["type"].is_string());
  const std::string session = play.Data["session"];
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Call("POST", "v1/game/rockstar-gta5/play", kPlay, "token").Data["launcher"], "PLAY_LAUNCHER_SOCIAL_CLUB");

  EXPECT_EQ(Call("GET", "v1/game/play/" + session, std::nullopt, "token").Data,
            json::parse(R"({"type":1.0,"expire":false,"stop":false,"disable":false})"));
  EXPECT_EQ(Call("POST", "v3/game/730/stop", std::nullopt, "token").Data.dump(), R"({"session":")" + session + "\"}");
  EXPECT_EQ(Call("GET", "v1/game/play/" + session, std::nullopt, "token").Data["stop"], true);

  const Response again = Call("POST", "v3/game/730/stop", std::nullopt, "token");
  EXPECT_NE(again.Code, 0) << "nothing left to stop";
  EXPECT_NE(Call("GET", "v1/game/play/" + session, std::nullopt, "another user").Code, 0);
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
    EXPECT_EQ(r.Code, 401) << c.path;
    EXPECT_EQ(r.Reason, "unauthorized") << c.path;
  }
}

TEST_F(DevBackendTest, TakesHardwareDescriptions) {
  const json hardware = {{"system", nullptr}, {"os", nullptr},     {"cpu", nullptr},
                         {"gpu", nullptr},    {"memory", nullptr}, {"config", nullptr}};
  EXPECT_EQ(Call("POST", "v3/hardware/0123456789abcdef0123456789abcdef", hardware).Data["error"], 0.0);
  EXPECT_NE(Call("POST", "v3/hardware/0123456789abcdef0123456789abcdef").Error, 0) << "no body";
}

TEST_F(DevBackendTest, ScriptsAnswerInOrderForTheirCount) {
  server.Script("POST", "v1/game/*/play", Answer{.status = 403, .body = R"({"code":5,"reason":"first"})"}, 2);
  server.Script("*", "v1/game/*/play", Answer{.status = 500, .body = R"({"code":6,"reason":"then"})"}, 1);
  std::vector<std::string> reasons;
  for (int i = 0; i < 4; ++i)
    reasons.push_back(Call("POST", "v1/game/g" + std::to_string(i) + "/play", kPlay, "t").Reason);
  EXPECT_THAT(reasons, ::testing::ElementsAre("first", "first", "then", ""));

  server.Script("GET", "v3/app/desktop", Answer{.body = "{}"});  // another method: no match
  EXPECT_FALSE(Call("POST", "v3/app/desktop").Data.empty());

  server.Script("POST", "v3/app/desktop", Answer{.body = R"({"late":1})", .delay = std::chrono::milliseconds(300)}, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("POST", "v3/app/desktop").Data.dump(), R"({"late":1.0})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  server.Reset();
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(Call("POST", "v1/game/g/play", kPlay, "t").Reason, "") << "scripts are gone";
}

TEST_F(DevBackendTest, ControlEndpointScriptsRecordsAndResets) {
  const platform::HttpReply scripted = Control("POST", "script", R"({"method":"GET","path":"v1/game/play/*","times":1,
      "status":302,"headers":{"Location":"/v1/game/play/next","Set-Cookie":["a=1; Path=/","b=2; Path=/"]}})");
  EXPECT_EQ(scripted.status, 200) << scripted.body;
  EXPECT_EQ(Control("POST", "script", R"({"path":"v1/game/play/next","json":{"expire":true}})").status, 200);

  const Response r = Call("GET", "v1/game/play/s9", std::nullopt, "t");
  EXPECT_EQ(r.Data.dump(), R"({"expire":true})");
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

}  // namespace
}  // namespace tolvar::test
