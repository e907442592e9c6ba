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
#ifndef _WIN32
#include <sys/stat.h>

#include "support/user.h"
#endif

namespace tolvar {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Play = test::ProgramTest;

TEST_F(Play, AnElevatedServicePlaysUntilTheBackendEndsTheSession) {
#ifndef _WIN32
  GTEST_SKIP() << "root starts Steam only for the user who asked for its rights: AUserPlaysThroughTheRootCopy";
#endif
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

#ifndef _WIN32
// An ordinary user's service plays through a root copy that pkexec (a
// stand-in, setuid root, with pkexec's rules for the environment) starts on
// 14202: Steam runs as that user, on that user's display; the root copy
// leaves nothing of its own in the user's home, and no secret in either log.
TEST_F(Play, AUserPlaysThroughTheRootCopy) {
  const std::optional<test::TestAccount> user = test::TestUser();
  if (!user) GTEST_SKIP() << "needs root, and useradd to make a test user";
  constexpr std::uint16_t kServicePort = 14201, kElevatedPort = 14202;
  const std::string token = "e2e-bearer-51c0d2";
  const std::filesystem::path userHome = user->home;
  std::filesystem::remove_all(userHome);
  std::filesystem::create_directories(userHome);
  std::filesystem::permissions(userHome, std::filesystem::perms(0755));
  test::ScopedSteam steam(userHome / "Steam", userHome);
  test::GiveTo(*user, userHome);

  // The stand-in pkexec, setuid root in a folder of root's, as pkexec is.
  test::TempDir bin;
  std::filesystem::permissions(bin.path(), std::filesystem::perms(0755));
  std::filesystem::copy_file(test::built::PkexecStandIn(), bin / "pkexec");
  std::filesystem::permissions(bin / "pkexec", std::filesystem::perms(04755));
  std::filesystem::create_directory(bin / "root-home");
  const std::filesystem::path rootLog =
      bin / "root-home" / ".cache" / "Tolvar" / "logs" / "tolvar-service-elevated.log";
  const std::filesystem::path userLog = userHome / ".cache" / "Tolvar" / "logs" / "tolvar-service.log";

  std::vector<std::string> env{"HOME=" + userHome.string(), "PATH=" + bin.path().string() + ":/usr/bin:/bin",
                               "DISPLAY=:77", "XDG_RUNTIME_DIR=/run/user/" + std::to_string(user->uid)};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  Result<platform::ChildProcess> service = test::StartAs(*user, {test::Program(), "--name=service"}, env);
  ASSERT_TRUE(service) << service.error().Text();
  ASSERT_TRUE(test::WaitUntil([] { return test::Connection(kServicePort).Ok(); }, 30s)) << test::ReadFile(userLog);

  const Result<test::HttpAnswer> played = test::Exchange(
      kServicePort,
      test::RequestBytes("POST", "/game/730/play", kServicePort,
                         {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, "{}"));
  ASSERT_TRUE(played) << played.error().Text();
  EXPECT_EQ(played->status, 200) << played->body;
  const std::optional<test::Record> record = test::WaitForRecord(steam.executable());
  ASSERT_TRUE(record.has_value()) << "Steam was not started\n" << test::ReadFile(userLog) << test::ReadFile(rootLog);
  const devbackend::Account& lent = devbackend::Server::Accounts().front();
  EXPECT_THAT(std::vector(record->args.begin() + 1, record->args.end()),
              ElementsAre("-login", lent.name, lent.password));
  const nlohmann::json session = test::WaitForJson(test::SessionPath(steam.executable()));
  EXPECT_EQ(session.value("uid", -1), static_cast<int>(user->uid)) << session.dump();
  EXPECT_EQ(session.value("euid", -1), static_cast<int>(user->uid));
  EXPECT_EQ(session["env"].value("DISPLAY", ""), ":77");
  EXPECT_EQ(session["env"].value("HOME", ""), userHome.string());
  EXPECT_EQ(session["env"].value("USER", ""), user->name);

  const std::string sessionId = nlohmann::json::parse(played->body).value("session", "");
  backend->EndSessions(devbackend::State::End::kDisable, sessionId);
  EXPECT_TRUE(test::WaitUntil([&] { return !platform::FindProcess(record->pid); }, 20s))
      << "Steam still runs after the session ended";

  // Nothing in the user's home is root's.
  std::vector<std::string> rootOwned;
  for (auto it = std::filesystem::recursive_directory_iterator(userHome);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid != user->uid) rootOwned.push_back(it->path().string());
  }
  EXPECT_THAT(rootOwned, ::testing::IsEmpty());

  ASSERT_TRUE(service->Close());
  // The root copy watches the user's service and ends with it.
  EXPECT_TRUE(test::WaitUntil([] { return !test::Connection(kElevatedPort).Ok(); }, 10s));
  const std::string logs = test::ReadFile(userLog) + test::ReadFile(rootLog);
  EXPECT_THAT(test::ReadFile(rootLog), HasSubstr("msg=\"API request url http://127.0.0.1:14290/v1/game/play/"));
  EXPECT_THAT(test::ReadFile(userLog), HasSubstr("msg=\"service admin start{name=service elevated}\""));
  for (const std::string& secret : {token, lent.password, config.game.account.password.secret}) {
    EXPECT_THAT(logs, Not(HasSubstr(secret)));
  }
  std::filesystem::remove_all(userHome);
}
#endif

}  // namespace
}  // namespace tolvar
