// The built program against the stand-in backend: exit statuses, log lines
// and the copies it starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "core/config.h"
#include "devbackend/server.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "process/control.h"
#include "program.h"
#include "support/edition.h"
#include "support/fakes.h"
#include "support/listener.h"
#include "support/proc.h"
#include "support/run.h"
#include "support/wire.h"

#ifdef _WIN32
#include "support/registry_win.h"
#endif

namespace tolvar {
namespace {

using namespace std::chrono_literals;
using test::Fatal;
using test::InOrder;
using test::Logged;
using ::testing::HasSubstr;
using ::testing::Not;
using Startup = test::ProgramTest;

TEST_F(Startup, VersionCheckFailureEndsEveryRoleBeforeTheCommandLine) {
  struct Case {
    const char* name;
    devbackend::Answer answer;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no body", {.status = 204}, {"level=error msg=\"API unmarshal response error ", Logged("API response body ")}},
      {"not JSON",
       {.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<html>busy</html>"},
       {Logged("API response body <html>busy</html>")}},
      {"refusal",
       {.status = 503, .body = R"({"error":1,"message":"maintenance"})"},
       {Fatal("version list: the reply holds null, not an object (error 1, code 0: maintenance)")}},
      {"empty list", {.status = 200, .body = R"({"data":[]})"}, {Fatal("no version")}},
      {"cut off", {.drop = devbackend::Drop::kBefore}, {"level=error msg=\"API make request error "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend->Reset();
    backend->Script("POST", "v3/app/desktop", c.answer);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"}, {"--name=service"}}) {
      const test::RunResult r = Tolvar(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr("level=info msg=\"API request url http://127.0.0.1:14290/v3/app/desktop\""));
      EXPECT_THAT(r.err, HasSubstr("level=fatal"));
      for (const std::string& line : c.lines) EXPECT_THAT(r.err, HasSubstr(line));
      EXPECT_THAT(r.err, Not(HasSubstr("flag provided")));
    }
  }

  backend->Stop();
  const test::RunResult r = Tolvar({});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("level=error msg=\"API make request error "));
  EXPECT_THAT(r.err, HasSubstr("level=fatal"));
  // The window's log file has the same lines, the fatal one included.
  EXPECT_EQ(test::ReadFile(LogFolder() / "tolvar-window.log"), r.err);
}

// A backend that takes the connection and never answers ends start-up with
// the version check's fatal line, once the stall limit of the tests'
// settings (tests/e2e/config.yml) has passed.
TEST_F(Startup, ABackendThatNeverAnswersEndsStartUpWithItsReason) {
  ASSERT_TRUE(config.network.connect && config.network.stall);
  backend->Script("POST", "v3/app/desktop", {.hold = true});
  const auto start = std::chrono::steady_clock::now();
  const test::RunResult r = Tolvar({"--bogus"}, 30s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err,
              HasSubstr(Fatal("POST http://127.0.0.1:14290/v3/app/desktop: no answer from 127.0.0.1:14290 for 3 s")));
  EXPECT_THAT(r.err, Not(HasSubstr("flag provided")));
  EXPECT_GE(took, *config.network.stall);
  EXPECT_LT(took, *config.network.connect + *config.network.stall + 5s);
}

TEST_F(Startup, CommandLineAfterThePassedCheck) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-h"}, 0, "Usage of tolvar:"},
      {{"--help"}, 0, "Usage of tolvar:"},
      {{"--bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"--parent-pid=x"}, 2, "invalid value \"x\" for flag -parent-pid: parse error"},
      {{"--name=nothing", "--parent-pid=2147483647"}, 1, Fatal("Can't find parent process")},
      {{"--name=service", "--parent-pid=2147483647"}, 1, Fatal("Can't find parent process")},
      {{"--name=nothing"}, 0, "API request url"},
      {{"--name", "nothing", "--install", "--action=x"}, 0, "API request url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const test::RunResult r = Tolvar(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_THAT(r.err, Not(HasSubstr(test::WindowError()))) << "no window opened";
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Startup, PendingUpdateHandsOverWithoutDispatching) {
#ifdef _WIN32
  const std::filesystem::path temp = platform::TempBase().value() / "Tolvar";
#else
  const std::filesystem::path temp = home.path() / "cache" / "Tolvar";
#endif
  const std::filesystem::path record = ProgramFolder(temp) / (platform::ExecutableName("tolvar_update") + ".json");
  std::filesystem::remove(record);
  VersionList(R"({"data":[{"code":21,"name":"2.1","date":1765000000}]})");

  test::RunResult r = Tolvar({"--bogus"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, Not(HasSubstr("flag provided")));
  const nlohmann::json ran = test::WaitForJson(record);
  ASSERT_TRUE(ran.is_object());
  EXPECT_THAT(ran["args"].get<std::vector<std::string>>(), ::testing::ElementsAre(HasSubstr("tolvar_update"), ""))
      << "start-up updates with one empty argument";

  // A failed update is no orderly end.
  std::filesystem::remove(record);
  devbackend::UpdateSettings missing;
  missing.executor.status = 404;
  backend->SetUpdate(missing);
  r = Tolvar({"--bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(Fatal("Update failed")));
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(Startup, WindowStartsAServiceThatEndsWithItUnlessInstalled) {
  struct Case {
    const char* name;
    bool installed, dev;
    bool attach;
  };
#ifdef _WIN32
  // The Run value and the desktop are the Wine prefix's own.
  const test::ScopedRegistryValue run(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                      L"Tolvar", std::nullopt);
  const std::filesystem::path shortcut = platform::ProfileFolder().value() / "Desktop" / "Tolvar.lnk";
#else
  const std::filesystem::path shortcut = home.path() / "Desktop" / "Tolvar.desktop";
  std::filesystem::create_directories(home.path() / "Desktop");
#endif
  const Case cases[] = {
      {"outside the installation", false, false, true},
      {"installed", true, false, false},
      {"installed, development tree", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path install = home.path() / "local" / "Tolvar";
    std::filesystem::remove_all(install);
    std::filesystem::remove_all(home.path() / "work" / "config");
    if (c.installed) {
      test::WriteFile(install / platform::ExecutableName("tolvar"), "MZ");
      test::WriteFile(install / "tolvar.json", R"({"version":{"name":"2.0","code":20}})");
    }
    if (c.dev) std::filesystem::create_directory(home.path() / "work" / "config");

    std::filesystem::remove(shortcut);
    const test::RunResult r = Tolvar({"--install"});
    EXPECT_EQ(r.status, 0);
    // The second step of the installation: marker and shortcut, no error.
    EXPECT_THAT(r.err, HasSubstr(test::WindowError()));
    EXPECT_THAT(r.err, Not(HasSubstr("level=error")));
    EXPECT_EQ(test::ReadFile(install / "tolvar.json"), R"({"version":{"name":"2.0","code":20}})");
    EXPECT_TRUE(std::filesystem::exists(shortcut));
    const std::string tail =
        c.attach ? " --name=service --parent-pid=" + std::to_string(r.pid) + "]" : " --name=service]";
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^\\[[^ ]*tolvar_e2e[^ ]* --name=service"))) << r.out;
    EXPECT_THAT(r.out, HasSubstr(tail));
    EndStartedServices();
  }
#ifdef _WIN32
  std::filesystem::remove(shortcut);
#endif
}

TEST_F(Startup, WindowLeavesARunningServiceAlone) {
  test::Listener normal("127.0.0.1", 14201), elevated("127.0.0.1", 14202);
  ASSERT_TRUE(normal.Ok() && elevated.Ok());
  const test::RunResult r = Tolvar({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr(test::WindowError()));
}

#ifdef _WIN32
TEST_F(Startup, WindowWithoutAWebViewRuntimeOffersTheDownload) {
  // Wine has no WebView2 runtime. A service answers already, so the window
  // instance starts none.
  test::Listener normal("127.0.0.1", 14201), elevated("127.0.0.1", 14202);
  ASSERT_TRUE(normal.Ok() && elevated.Ok());
  const std::string question =
      "prompt: Tolvar needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Open its "
      "download page now?";
  const std::string open = "prompt: open https://developer.microsoft.com/microsoft-edge/webview2/";
  const std::filesystem::path library = platform::TempBase().value() / "Tolvar" / "libwebview.dll";
  for (const char* answer : {"no", "yes"}) {
    SCOPED_TRACE(answer);
    prompt = answer;
    std::filesystem::remove(library);
    const test::RunResult r = Tolvar({});
    EXPECT_EQ(r.status, 0) << "an orderly end";
    EXPECT_EQ(r.out, "");
    if (prompt == "yes") {
      EXPECT_TRUE(InOrder(r.err, {question, open, "Error: no WebView2 runtime is installed"}));
    } else {
      EXPECT_TRUE(InOrder(r.err, {question, "Error: no WebView2 runtime is installed"}));
      EXPECT_THAT(r.err, Not(HasSubstr(open)));
    }
    EXPECT_THAT(r.err, Not(HasSubstr("level=error")));
    EXPECT_TRUE(std::filesystem::is_regular_file(library)) << "the library was written out and loaded";
  }
}
#endif

// The route table of the service on 127.0.0.1:14201, asked once it
// answers; then thousands of idle root WebSockets, kept open in `idle`,
// that must not keep it from serving.
void ServeRouteTable(std::vector<test::WsClient>& idle) {
  constexpr std::uint16_t kServicePort = 14201;
  ASSERT_TRUE(test::WaitUntil([] { return test::Connection(kServicePort).Ok(); }, 30s)) << "nothing listens on 14201";
  const std::string app = "http://127.0.0.1:14290";
  const struct {
    std::string method, target;
    test::Fields headers;
    int status;
    std::string body;
  } cases[] = {
      {"GET",
       "/app",
       {{"Origin", app}},
       200,
       R"({"version":{"name":"2.0","code":20},"install":false,"open_time":T,"need_update":false})"},
      {"HEAD", "/APP/", {}, 200, ""},
      {"GET", "/app/update", {}, 426, "Upgrade Required"},
      {"GET", "/", {}, 426, "Upgrade Required"},
      {"GET", "/game/1/play", {}, 405, "Method Not Allowed"},
      {"POST", "/game/1", {}, 404, "Cannot POST /game/1"},
      {"OPTIONS", "/game/1/play", {{"Origin", app}}, 204, ""},
      {"GET", "/app", {{"Origin", "http://evil.example"}}, 403, "Forbidden"},
      {"GET", "/app", {{"Host", "evil.example:14201"}}, 403, "Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Result<test::HttpAnswer> a = test::Exchange(
        kServicePort, test::RequestBytes(c.method, c.target, kServicePort, c.headers), c.method == "HEAD");
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->status, c.status);
    // The open time is the service's own.
    EXPECT_EQ(std::regex_replace(a->body, std::regex(R"("open_time":[0-9]+)"), R"("open_time":T)"), c.body);
    if (c.status != 403) {
      EXPECT_EQ(a->Header("Access-Control-Allow-Origin"), app);
    }
  }
#ifdef _WIN32
  constexpr int kIdle = 1000;  // Wine's sockets are slow to set up in these numbers
#else
  constexpr int kIdle = 10000;
#endif
  for (int i = 0; i < kIdle; ++i) {
    Result<test::WsClient> ws = test::WsClient::Connect(kServicePort, "/");
    ASSERT_TRUE(ws) << "socket " << i << ": " << ws.error().Text();
    idle.push_back(std::move(*ws));
  }
  Result<test::HttpAnswer> still = test::Exchange(kServicePort, test::RequestBytes("GET", "/app", kServicePort));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

TEST_F(Startup, ServiceRole) {
  {
    test::Listener normal("127.0.0.1", 14201), elevated("127.0.0.1", 14202);
    ASSERT_TRUE(normal.Ok() && elevated.Ok());
    const test::RunResult r = Tolvar({"--name=service"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(InOrder(r.err, {"level=info msg=\"Old version not install\"", Logged("Service is running")}));
    EXPECT_THAT(r.err, Not(HasSubstr("hardware")));
  }
  // Nothing answers: it serves on 14201 until it is ended.
  std::atomic<bool> done = false;
  std::promise<void> ended;
  std::thread client([&] {
    std::vector<test::WsClient> idle;  // clients live and die on their thread
    ServeRouteTable(idle);
    done = true;
    ended.get_future().wait();  // so that the service does not log their ends
  });
  const test::RunResult r = Tolvar({"--name=service"}, 120s, [&] { return done.load(); });
  ended.set_value();
  client.join();
  EXPECT_FALSE(r.timedOut);
  // The hardware description is logged and posted before the service listens
  // (a list may fail where the machine lacks its source: a container without
  // DMI has no system).
  EXPECT_TRUE(InOrder(
      r.err, {"level=info msg=\"Old version not install\"", "level=info msg=\"Hardware ID: ", "msg=\"Hardware System: ",
              "level=info msg=\"Hardware OS: [{", "level=info msg=\"Hardware CPU: [{",
              "msg=\"Hardware GPU: ", "level=info msg=\"Hardware Memory: [{Size:"}));
  EXPECT_THAT(r.err, Not(HasSubstr("can't sync hardware")));
  EXPECT_THAT(r.err, Not(HasSubstr("level=fatal")));
  EXPECT_EQ(r.out, "");
  const std::vector<devbackend::Request> requests = backend->Requests();
  const auto posted = std::ranges::find_if(
      requests, [](const devbackend::Request& q) { return q.target.starts_with("/v3/hardware/"); });
  ASSERT_NE(posted, requests.end());
  EXPECT_TRUE(std::regex_match(posted->target, std::regex("/v3/hardware/[0-9a-f]{32}"))) << posted->target;
  const nlohmann::json body = nlohmann::json::parse(posted->body);
  EXPECT_TRUE(body["os"].is_array() && body["cpu"].is_array() && body["memory"].is_array()) << posted->body;
}

TEST_F(Startup, AServiceOutOfDescriptorsSaysSoOnceAMinuteAndServesOn) {
  if (test::kWindows) GTEST_SKIP() << "Windows has no descriptor limit to lower: a socket is a handle";
  constexpr std::uint16_t kServicePort = 14201;
  // UndefinedBehaviorSanitizer checks a dynamic type through a pipe, which
  // a process without descriptors can't make: every check would fail.
  const std::filesystem::path suppressions = home.path() / "ubsan.supp";
  test::WriteFile(suppressions, "vptr:*\n");
  const char* own = std::getenv("UBSAN_OPTIONS");
  moreEnv.emplace_back("UBSAN_OPTIONS",
                       std::string(own != nullptr ? own : "") + ":suppressions=" + platform::PathText(suppressions));
  std::atomic<bool> done = false;
  std::thread client([&] {
    struct Finish {
      std::atomic<bool>& done;
      ~Finish() { done = true; }
    } finish{done};  // also when an assertion ends this early
    ASSERT_TRUE(test::WaitUntil([] { return test::Connection(kServicePort).Ok(); }, 30s)) << "nothing listens";
    platform::Pid service = 0;
    for (const platform::Pid pid : platform::ProcessIds().value_or(std::vector<platform::Pid>{})) {
      if (platform::ExecutableName(pid) == platform::ExecutableName("tolvar_e2e")) service = pid;
    }
    ASSERT_NE(service, 0) << "the service's process";
    // Room for a few connections more than it holds.
    const std::filesystem::path fds = "/proc/" + std::to_string(service) + "/fd";
    const auto open = std::distance(std::filesystem::directory_iterator(fds), std::filesystem::directory_iterator());
    const std::string limit = std::to_string(open + 6);
    const test::RunResult lowered =
        test::Run({.argv = {"/usr/bin/prlimit", "--pid", std::to_string(service), "--nofile=" + limit + ":" + limit},
                   .timeout = 10s});
    ASSERT_EQ(lowered.status, 0) << lowered.err;

    // It runs out, gets some back as clients leave, and runs out again.
    std::vector<std::unique_ptr<test::Connection>> clients;
    for (int round = 0; round < 4; ++round) {
      while (clients.size() < 30) clients.push_back(std::make_unique<test::Connection>(kServicePort));
      std::this_thread::sleep_for(500ms);
      clients.erase(clients.begin(), clients.begin() + 10);
    }
    clients.clear();
    EXPECT_TRUE(test::WaitUntil([&] {
      Result<test::HttpAnswer> a = test::Exchange(kServicePort, test::RequestBytes("GET", "/app", kServicePort));
      return a && a->status == 200;
    })) << "it serves once the connections have closed";
  });
  const test::RunResult r = Tolvar({"--name=service"}, 120s, [&] { return done.load(); });
  done = true;
  client.join();
  EXPECT_FALSE(r.timedOut);
  EXPECT_THAT(r.err, HasSubstr("level=info msg=\"descriptors: "));
  const std::string refused = "level=error msg=\"accept: Too many open files";
  EXPECT_THAT(r.err, HasSubstr(refused));
  EXPECT_EQ(r.err.find(refused), r.err.rfind(refused)) << "one line, not one per attempt";
}

}  // namespace
}  // namespace tolvar
