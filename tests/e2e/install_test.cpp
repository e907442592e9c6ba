// The program installs itself, the installed copy takes over the service,
// then updates itself: the whole chain over the local service, against the
// stand-in backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/folders.h"
#include "program.h"
#include "support/proc.h"
#include "support/wire.h"

#ifdef _WIN32
#include "support/registry_win.h"
#endif

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Install = test::ProgramTest;

constexpr std::uint16_t kPort = 14201;

// The page's bearer token rides along: no log may show it.
constexpr std::string_view kToken = "e2e-bearer-51c0d2";

nlohmann::json Ask(std::string_view method, std::string_view target) {
  Result<test::HttpAnswer> answer = test::Exchange(
      kPort, test::RequestBytes(method, target, kPort, {{"Authorization", "Bearer " + std::string(kToken)}}));
  if (!answer || answer->status != 200) return nullptr;
  return nlohmann::json::parse(answer->body, nullptr, false);
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(Install, TheInstalledCopyTakesOverThenUpdatesItself) {
  const fs::path h = home.path();
  const fs::path installed = h / "local" / "Tolvar" / platform::ExecutableName("tolvar");
#ifdef _WIN32
  // The Run value and the desktop are the Wine prefix's own.
  const test::ScopedRegistryValue run(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                      L"Tolvar", std::nullopt);
  const fs::path temp = platform::TempBase().value() / "Tolvar";
  const fs::path shortcut = platform::ProfileFolder().value() / "Desktop" / "Tolvar.lnk";
#else
  const fs::path temp = h / "cache" / "Tolvar";
  const fs::path shortcut = h / "Desktop" / "Tolvar.desktop";
  fs::create_directories(h / "Desktop");
#endif
  const fs::path record = ProgramFolder(temp) / (platform::ExecutableName("tolvar_update") + ".json");
  fs::remove(record);

  std::atomic<bool> done = false;
  std::vector<std::string> messages;
  nlohmann::json before, after, ran;
  std::string answer;
  std::thread client([&] {
    if (!test::WaitUntil([] { return test::Connection(kPort).Ok(); }, 30s)) return;
    before = Ask("GET", "/app/");
    if (!before.is_object()) return;
    // The installed copy's open time is a later second.
    test::WaitUntil([&] { return Now() > before["open_time"].get<std::int64_t>(); }, 3s);
    // The copy's start-up finds its version listed; then the backend lists
    // only a newer one.
    backend->Script("POST", "v3/app/desktop", {.body = R"({"data":[{"code":20,"name":"2.0","date":1765000000}]})"}, 1);
    backend->Script("POST", "v3/app/desktop", {.body = R"({"data":[{"code":21,"name":"2.1","date":1766000000}]})"});
    answer = Ask("POST", "/app/install").dump();
    // Until the installed copy answers in place of this one.
    test::WaitUntil(
        [&] {
          after = Ask("GET", "/app/");
          return after.is_object() && after["open_time"] != before["open_time"];
        },
        30s);
    Result<test::WsClient> ws = test::WsClient::Connect(kPort, "/app/update?from=1");
    if (!ws) return;
    for (Result<std::string> m = ws->Read(30s); m; m = ws->Read(30s)) messages.push_back(*m);
    ran = test::WaitForJson(record, 30s);
    done = true;
  });
  const test::RunResult r = Tolvar({"--name=service"}, 120s, [&] { return done.load(); });
  client.join();

  EXPECT_EQ(r.status, 0) << "the first instance ends after the hand-over";
  ASSERT_TRUE(before.is_object());
  EXPECT_EQ(before["install"], false);
  EXPECT_EQ(answer, R"({"data":)" + std::to_string(before["open_time"].get<std::int64_t>()) + "}");
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(after["install"], true);
  EXPECT_EQ(after["need_update"], true);
  EXPECT_GT(after["open_time"].get<std::int64_t>(), before["open_time"].get<std::int64_t>());
  EXPECT_TRUE(fs::exists(installed));
  EXPECT_TRUE(fs::exists(shortcut));

  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), R"({"data":100})");
  EXPECT_NE(std::find(messages.begin(), messages.end(), R"({"data":20})"), messages.end());
  ASSERT_TRUE(ran.is_object()) << "the update executor did not run";
  EXPECT_THAT(ran["args"].get<std::vector<std::string>>(),
              ElementsAre(HasSubstr("tolvar_update"), "--open-service=true"));
  // The updated copy has ended: nothing serves any more.
  EXPECT_TRUE(test::WaitUntil([] { return !test::Connection(kPort).Ok(); }, 30s));

  // The installed copy took the service's log file over once the first
  // copy had ended, and no log holds a secret.
  const std::string logged = LogFiles();
  std::cout << "--- log files\n" << logged << "---\n";
  for (const std::string_view secret : {kToken, std::string_view(config.game.account.password.secret)}) {
    EXPECT_THAT(logged, Not(HasSubstr(secret)));
  }
#ifdef _WIN32
  fs::remove(shortcut);
#endif
}

}  // namespace
}  // namespace tolvar
