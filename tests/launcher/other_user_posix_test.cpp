// The program and another user of the machine (a test user, made when the
// tests run as root): a root copy starts a launcher as the user who asked
// for its rights, in that user's session, never as root; the window frames
// the web application only for a service port held by this program of
// this user.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/peer.h"
#include "platform/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/launchers.h"
#include "support/listener.h"
#include "support/proc.h"
#include "support/user.h"

namespace tolvar::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// The asking process: the user's own, with a session of its own.
class OtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    account = test::TestUser();
    if (!account) GTEST_SKIP() << "needs root, and useradd to make a test user";
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    test::InstallRecorder(folder / "steam.sh", false);
    test::GiveTo(*account, folder.path());
    Result<ChildProcess> started =
        test::StartAs(*account, {"/bin/sleep", "60"},
                      {"DISPLAY=:77", "XDG_RUNTIME_DIR=/run/user/" + std::to_string(account->uid),
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/bus", "PATH=/opt/user/bin:/usr/bin:/bin",
                       "HOME=/home/elsewhere", "SECRET_OF_THE_SESSION=not passed on"});
    ASSERT_TRUE(started) << started.error().Text();
    asking = std::move(*started);
    // Through setpriv and env into sleep, the same process.
    ASSERT_TRUE(test::WaitUntil([&] { return ExecutableName(asking.pid()) == "sleep"; }, 10s));
  }
  void TearDown() override {
    if (asking.valid()) (void)asking.Close();
  }

  std::optional<test::TestAccount> account;
  test::TempDir folder;
  ChildProcess asking;
};

TEST_F(OtherUser, RunsAsTheUserWithTheAskingSession) {
  test::ScopedEnv user("PKEXEC_UID", std::to_string(account->uid));
  const std::filesystem::path steam = folder / "steam.sh";
  Result<ChildProcess> child = StartChildForUserOf(asking.pid(), steam, std::vector<std::string>{"-login", "a b"});
  ASSERT_TRUE(child) << child.error().Text();
  const std::optional<test::Record> record = test::WaitForRecord(steam);
  ASSERT_TRUE(record.has_value()) << "the launcher did not run";
  EXPECT_EQ(record->pid, child->pid()) << "tracked by its pidfd";
  EXPECT_THAT(record->args, ::testing::ElementsAre(::testing::_, "-login", "a b"));

  const nlohmann::json session = test::WaitForJson(test::SessionPath(steam));
  ASSERT_FALSE(session.is_discarded());
  EXPECT_EQ(session["uid"], account->uid);
  EXPECT_EQ(session["euid"], account->uid);
  EXPECT_EQ(session["gid"], account->gid);
  int count = 64;
  std::vector<gid_t> groups(64);
  ASSERT_GE(::getgrouplist(account->name.c_str(), account->gid, groups.data(), &count), 0);
  groups.resize(static_cast<std::size_t>(count));
  EXPECT_THAT(session["groups"].get<std::vector<gid_t>>(), UnorderedElementsAreArray(groups)) << "not root's";
  EXPECT_EQ(session["env"], (nlohmann::json{{"HOME", "/home/elsewhere"},
                                            {"USER", account->name},
                                            {"LOGNAME", account->name},
                                            {"SHELL", "/bin/sh"},
                                            {"PATH", "/opt/user/bin:/usr/bin:/bin"},
                                            {"DISPLAY", ":77"},
                                            {"XDG_RUNTIME_DIR", "/run/user/" + std::to_string(account->uid)},
                                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/bus"}}))
      << "the asking session's values, the password database's where it had none, nothing else";
  EXPECT_EQ(session["cwd"], "/") << "its home folder when it has one, else /";
  EXPECT_TRUE(child->Close());
}

// What a root copy must not do with what it was given: each ends in an error
// that says why, and nothing starts.
TEST_F(OtherUser, StartsNothingForAnUnknownUserOrSession) {
  const std::string uid = std::to_string(account->uid);
  ChildProcess gone;
  {
    Result<ChildProcess> ended = test::StartAs(*account, {"/bin/true"}, {});
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->Wait());
    gone = std::move(*ended);
  }
  const struct {
    std::optional<std::string> pkexecUid;
    Pid asking;
    std::string error;
  } cases[] = {
      {std::nullopt, asking.pid(), "no user asked for this copy's rights: PKEXEC_UID is not set"},
      {"", asking.pid(), "PKEXEC_UID \"\" is not a user id"},
      {"12x", asking.pid(), "PKEXEC_UID \"12x\" is not a user id"},
      {"0", asking.pid(), "PKEXEC_UID names root: a launcher never runs as root"},
      {"4000000000", asking.pid(), "PKEXEC_UID 4000000000 names no user"},
      {uid, OwnPid(), "the session of process " + std::to_string(OwnPid()) + " is not user " + uid + "'s"},
      {uid, gone.pid(), "the session of process " + std::to_string(gone.pid()) + " can't be read"},
  };
  const std::filesystem::path steam = folder / "steam.sh";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pkexecUid.value_or("(unset)"));
    test::ScopedEnv user("PKEXEC_UID", c.pkexecUid);
    const Result<ChildProcess> child = StartChildForUserOf(c.asking, steam, {});
    ASSERT_FALSE(child);
    EXPECT_THAT(child.error().Text(), HasSubstr(c.error));
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(test::RecordPath(steam)));
}

// Who may hold the service's port before the page frames the web
// application (which sends the user's bearer token there).
TEST_F(OtherUser, OnlyThisProgramOfThisUserHoldsTheServicePort) {
  std::uint16_t port = 0;
  {
    const test::Listener mine("127.0.0.1");
    ASSERT_TRUE(mine.Ok());
    port = mine.Port();
    EXPECT_TRUE(UserPeer(port)) << "this very program";
  }
  EXPECT_TRUE(UserPeer(port)) << "nothing listens: nobody to refuse";

  // Another program of this user, then the same program of another user.
  const std::string listen =
      "import socket,sys,time\ns=socket.socket()\ns.bind(('127.0.0.1',int(sys.argv[1])))\ns.listen()\n"
      "time.sleep(60)";
  const std::vector<std::string> args{"-c", listen, std::to_string(port)};
  {
    Result<ChildProcess> other = StartChildProcess("/usr/bin/python3", args);
    ASSERT_TRUE(other) << other.error().Text();
    ASSERT_TRUE(test::WaitUntil([&] { return !UserPeer(port); }, 10s));
    EXPECT_THAT(UserPeer(port).error().Text(),
                HasSubstr("the listener on 127.0.0.1:" + std::to_string(port) + " is /usr/bin/python3"));
    EXPECT_THAT(UserPeer(port).error().Text(), HasSubstr(", not this program"));
    (void)other->Close();
  }
  std::vector<std::string> argv{"/usr/bin/python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<ChildProcess> foreign = test::StartAs(*account, argv, {});
  ASSERT_TRUE(foreign) << foreign.error().Text();
  ASSERT_TRUE(test::WaitUntil([&] { return !UserPeer(port); }, 10s));
  EXPECT_EQ(UserPeer(port).error().Text(), "the listener on 127.0.0.1:" + std::to_string(port) + " runs as user " +
                                               std::to_string(account->uid) + ", not as this user");
  (void)foreign->Close();
}

}  // namespace
}  // namespace tolvar::platform
