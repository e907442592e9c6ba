// A play through the built program running as an elevated service (root on
// Linux, Wine's administrator), against the stand-in backend and a
// stand-in Steam: the lent account reaches Steam, the backend ends the
// session, Steam is closed, and no secret reaches the program's output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "program.h"
#include "support/launchers.h"

namespace tolvar {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Play = test::ProgramTest;

TEST_F(Play, AnElevatedServicePlaysUntilTheBackendEndsTheSession) {
  constexpr std::uint16_t kServicePort = 14201;
  const std::string token = "e2e-bearer-7f3a9c";
  test::ScopedSteam steam(home.path() / "Steam", home.path());

  std::atomic<bool> done = false;
  test::HttpAnswer played;
  std::optional<test::Record> record;
  bool steamClosed = false;
  test::RunResult second;
  std::thread client([&] {
    if (test::WaitUntil([] { return test::Connection(kServicePort).Ok(); }, 30s)) {
      // Another service, of the same rights, that ends at once: it leaves
      // the log file to the first.
      second = Tolvar({"--name=service", "--parent-pid=2147483647"});
      const Result<test::HttpAnswer> a = test::Exchange(
          kServicePort,
          test::RequestBytes("POST", "/game/730/play", kServicePort,
                             {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, "{}"));
      if (a) played = *a;
      record = test::WaitForRecord(steam.executable());
      if (played.status == 200) {
        const std::string session = nlohmann::json::parse(played.body).value("session", "");
        backend->EndSessions(devbackend::State::End::kDisable, session);
        // The watcher looks every one to two seconds (tests/e2e/config.yml).
        steamClosed = record && test::WaitUntil([&] { return !platform::FindProcess(record->pid); }, 20s);
      }
    }
    done = true;
  });
  const test::RunResult r = Tolvar({"--name=service"}, 120s, [&] { return done.load(); });
  client.join();

  EXPECT_FALSE(r.timedOut);
  ASSERT_EQ(played.status, 200) << played.body;
  const std::string session = nlohmann::json::parse(played.body).value("session", "");
  EXPECT_EQ(played.body,
            R"({"launcher":"PLAY_LAUNCHER_STEAM","session":")" + session + R"(","type":"PLAY_TYPE_RENT"})");
  ASSERT_TRUE(record.has_value()) << "Steam was not started";
  const devbackend::Account& lent = devbackend::Server::Accounts().front();
  ASSERT_EQ(record->args.size(), 4u);
  EXPECT_THAT(std::vector(record->args.begin() + 1, record->args.end()),
              ElementsAre("-login", lent.name, lent.password));
  EXPECT_TRUE(steamClosed) << "Steam still runs after the session ended";

  // The backend heard of the session again and again, with the caller's token.
  bool asked = false;
  for (const devbackend::Request& request : backend->Requests()) {
    if (request.target.starts_with("/v1/game/play/")) {
      asked = true;
      EXPECT_EQ(request.Header("Authorization"), "Bearer " + token);
    }
  }
  EXPECT_TRUE(asked);

  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err, HasSubstr(test::Fatal("Can't find parent process")));
  EXPECT_THAT(second.err, HasSubstr(ServiceLog().filename().string() +
                                    " is written by another process; this one logs to standard error until that "
                                    "one ends\""));

  // The service's log file has its lines, and only its own.
  const std::string logged = test::ReadFile(ServiceLog());
  EXPECT_THAT(logged, HasSubstr("msg=\"API request url http://127.0.0.1:14290/v1/game/play/"));
  EXPECT_EQ(logged, r.err);

  // No secret in anything the program wrote.
  for (const std::string& secret : {token, lent.password, config.game.account.password.secret}) {
    EXPECT_THAT(r.out, Not(HasSubstr(secret)));
    EXPECT_THAT(r.err, Not(HasSubstr(secret)));
    EXPECT_THAT(LogFiles(), Not(HasSubstr(secret)));
  }
  EXPECT_THAT(r.err, Not(HasSubstr("level=fatal")));
}

}  // namespace
}  // namespace tolvar
