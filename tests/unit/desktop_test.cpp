// The window page's object: the data it answers and the calls it passes on.
#include "desktop/app.h"
#include "desktop/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "app/startup.h"
#include "core/json.h"
#include "core/log.h"
#include "support/env.h"
#include "support/fakes.h"
#include "support/install.h"

namespace tolvar::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

Config TestConfig() {
  Config config;
  config.app = "https://play.example/app?x=1";
  config.service.version = {.name = "2.0", .code = 20};
  config.api.host = "http://backend";
  return config;
}

class AppTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  Config config = TestConfig();
  test::FakeFolders folders{dir.path()};
  std::unique_ptr<test::FakeHttp> client = std::make_unique<test::FakeHttp>();
  test::FakeHttp* http = client.get();
  backend::Api api{config, std::move(client)};
  test::InstallObjects objects{{.config = config, .api = api, .folders = folders}};
  test::FakeListeners listeners;
  App app{config.app, config.service.version, app::ClientStateOf(objects.locations, objects.versions, listeners)};
};

// A foreign listener on 14201 would get the user's bearer token from the
// framed web application: Data fails with what holds the port, which the
// page shows instead.
TEST_F(AppTest, DataFailsWhileAnotherProgramHoldsTheServicePort) {
  listeners.SetAnswer(Fail("the listener on 127.0.0.1:14201 runs as user 1001, not as this user"));
  const log::Capture log;
  const Result<std::string> answer = app.Call("Data");
  ASSERT_FALSE(answer.has_value());
  const std::string expected =
      "another program holds port 14201: the listener on 127.0.0.1:14201 runs as user 1001, not as this user";
  EXPECT_EQ(answer.error().Text(), expected);
  EXPECT_THAT(log.Text(), HasSubstr("level=error msg=\"" + expected + "\""));
  EXPECT_THAT(listeners.ports(), ElementsAre(14201));
  EXPECT_TRUE(http->seen().empty()) << "nothing else is asked";
}

TEST_F(AppTest, NotInstalledWithANewerVersionListed) {
  http->reply = [](const platform::HttpRequest&) -> Result<platform::HttpReply> {
    return platform::HttpReply{.status = 200, .body = R"({"data":[{"code":21,"name":"2.1","date":1700000000}]})"};
  };
  const Result<std::string> answer = app.Call("Data");
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  EXPECT_EQ(*answer, R"({"app":"https://play.example/app?x=1","service":{"version":{"name":"2.0","code":20},)"
                     R"("install":false,"open_time":0,"need_update":true}})");
}

TEST_F(AppTest, AnUnreachableBackendIsLoggedAndShowsAsNoUpdate) {
  http->reply = [](const platform::HttpRequest&) -> Result<platform::HttpReply> {
    return Fail("Post \"http://backend/v3/app/desktop\": connection refused");
  };
  const log::Capture log;
  const UIData data = app.Data();
  EXPECT_FALSE(data.service.needUpdate);
  EXPECT_FALSE(data.service.install);
  EXPECT_EQ(data.service.openTime, 0);
  EXPECT_THAT(log.Text(), HasSubstr("level=error"));
  EXPECT_THAT(EncodeJson(Encode(data)), HasSubstr(R"("need_update":false)"));
}

class RecordingShell : public Shell {
 public:
  void Minimise() override { calls.emplace_back("minimise"); }
  void Maximise() override { calls.emplace_back("maximise"); }
  void Unmaximise() override { calls.emplace_back("unmaximise"); }
  void Quit() override { calls.emplace_back("quit"); }
  void StartDrag() override { calls.emplace_back("drag"); }
  std::vector<std::string> calls;
};

TEST_F(AppTest, WindowCallsReachTheWindowOnceItHasStarted) {
  EXPECT_FALSE(app.Call("Quit").has_value()) << "no window yet";
  RecordingShell shell;
  app.Startup(&shell);
  for (const char* method : {"WindowMinimise", "WindowMaximise", "WindowUnmaximise", "StartDrag", "Quit"})
    EXPECT_EQ(app.Call(method), Result<std::string>("null")) << method;
  EXPECT_THAT(shell.calls, ElementsAre("minimise", "maximise", "unmaximise", "drag", "quit"));
  EXPECT_FALSE(app.Call("quit").has_value()) << "names are exact";
  EXPECT_FALSE(app.Call("Eval").has_value());
  EXPECT_TRUE(App::Blocks("Data"));
  EXPECT_FALSE(App::Blocks("Quit"));
}

TEST(Page, FilesByAddress) {
  const FileSet page{{"index.html", "<!doctype html>"},
                     {"assets/index.js", "export {}"},
                     {"assets/index.css", "body{}"},
                     {"assets/Nunito.WOFF2", "wOF2"}};
  const struct {
    std::string_view path;
    int status;
    std::string_view type, body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"/assets/index.js", 200, "text/javascript", "export {}"},
      {"/assets/index.css", 200, "text/css", "body{}"},
      {"/assets/Nunito.WOFF2", 200, "font/woff2", "wOF2"},
      {"/assets/", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/missing.js", 404, "text/plain; charset=utf-8", "Not Found"},
      {"//index.html", 404, "text/plain; charset=utf-8", "Not Found"},
      {"/../index.html", 404, "text/plain; charset=utf-8", "Not Found"},
      {"index.html", 404, "text/plain; charset=utf-8", "Not Found"},
  };
  for (const auto& c : cases) {
    const PageAnswer answer = ServePage(page, c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.contentType, c.type) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
  }
  EXPECT_EQ(ServePage({}, "/").status, 404) << "no page built in";
}

TEST(Page, TypesByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/startup-loading.gif", "image/gif"},
      {"logo.svg", "image/svg+xml"},
      {"x.mjs", "text/javascript"},
      {"data.json", "application/json"},
      {"x.tar.gz", "application/octet-stream"},
      {"js", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(MimeType(path), type) << path;
}

TEST(Page, OnlyThePageOriginIsThePage) {
  const std::pair<std::string_view, bool> cases[] = {
      {"app://localhost/", true},   {"app://localhost/assets/index.js", true},
      {"app://localhost", true},    {"app://localhost.example/", false},
      {"app://localhostx/", false}, {"app://other/", false},
      {"http://localhost/", false}, {"http://127.0.0.1:14290/app?x=app://localhost/", false},
      {"about:blank", false},       {"", false},
  };
  for (const auto& [uri, page] : cases) EXPECT_EQ(OnPage(uri), page) << uri;
}

TEST(Page, LoggedAddressesLeaveOutQueryAndFragment) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://app.example/cb?code=s3cret&state=1", "https://app.example/cb"},
      {"https://app.example/#access_token=s3cret", "https://app.example/"},
      {"https://app.example/a#b?c", "https://app.example/a"},
      {"http://127.0.0.1:14290/app", "http://127.0.0.1:14290/app"},
      {"", ""},
  };
  for (const auto& [uri, shown] : cases) EXPECT_EQ(LoggedAddress(uri), shown) << uri;
}

TEST(Page, CallsNeedThisRunsToken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string message;
    std::optional<std::string> method;  // none: refused
    std::string error;
  } cases[] = {
      {R"({"token":")" + token + R"(","method":"Data"})", "Data", ""},
      {R"({"method":"Data","token":")" + token + R"(","args":[1]})", "Data", ""},
      {R"({"token":")" + token + R"(","method":"Eval"})", "Eval", ""},  // App::Call refuses it by name
      {R"({"method":"Data"})", std::nullopt, "forbidden"},
      {R"({"token":"0123456789abcdef0123456789abcdee","method":"Data"})", std::nullopt, "forbidden"},
      {R"({"token":"0123456789abcdef0123456789abcdef0","method":"Data"})", std::nullopt, "forbidden"},
      {R"({"token":"0123456789abcdef","method":"Data"})", std::nullopt, "forbidden"},
      {R"({"token":"","method":"Data"})", std::nullopt, "forbidden"},
      {R"({"token":null,"method":"Data"})", std::nullopt, "forbidden"},
      {R"({"token":[")" + token + R"("],"method":"Data"})", std::nullopt, "forbidden"},
      {R"({"token":")" + token + R"("})", std::nullopt, "the call names no method"},
      {R"({"token":")" + token + R"(","method":7})", std::nullopt, "the call names no method"},
      {R"("Data")", std::nullopt, "forbidden"},
      {"{", std::nullopt, "forbidden"},
      {"", std::nullopt, "forbidden"},
  };
  for (const auto& c : cases) {
    const Result<std::string> method = CheckCall(c.message, token);
    if (c.method) {
      EXPECT_EQ(method, Result<std::string>(*c.method)) << c.message;
    } else {
      ASSERT_FALSE(method.has_value()) << c.message;
      EXPECT_EQ(method.error().Text(), c.error) << c.message;
    }
  }
  EXPECT_FALSE(CheckCall(R"({"token":"","method":"Data"})", "").has_value()) << "no token, no calls";
}

}  // namespace
}  // namespace tolvar::desktop
