// The window page's object: the data it answers and the calls it passes on.
#include "desktop/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/log.h"
#include "support/env.h"
#include "support/fakes.h"

namespace tolvar::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    config.App = "https://play.example/app?x=1";
    config.Service.Version = {.Name = "2.0", .Code = 20};
    config.API.Host = "http://backend";
    folders.localAppData = dir.path() / "local";
    folders.profile = dir.path() / "home";
    folders.tempBase = dir.path() / "home" / "cache";
  }

  test::TempDir dir;
  Config config;
  test::FakeFolders folders;
  test::FakeAdmin admin{{false}};
  test::FakeNetwork network{{}};
  process::Privilege privilege{admin};
  process::Probes probes{privilege, network};
  std::unique_ptr<test::FakeHttp> client = std::make_unique<test::FakeHttp>();
  test::FakeHttp* http = client.get();
  backend::Api api{config, std::move(client)};
  install::ServiceObject sv{config, api, probes, folders, false};
  App app{config, sv};
};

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
  EXPECT_FALSE(data.Service.NeedUpdate);
  EXPECT_FALSE(data.Service.Install);
  EXPECT_EQ(data.Service.OpenTime, 0);
  EXPECT_THAT(log.Text(), HasSubstr("level=error"));
  EXPECT_THAT(EncodeJson(Encode(data)), HasSubstr(R"("need_update":false)"));
}

class RecordingShell : public Shell {
 public:
  void Minimise() override { calls.push_back("minimise"); }
  void Maximise() override { calls.push_back("maximise"); }
  void Unmaximise() override { calls.push_back("unmaximise"); }
  void Quit() override { calls.push_back("quit"); }
  void StartDrag() override { calls.push_back("drag"); }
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

}  // namespace
}  // namespace tolvar::desktop
