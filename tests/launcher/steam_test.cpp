#include "launcher/steam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/fakes.h"
#include "support/files.h"
#include "support/launchers.h"

namespace tolvar::launcher {
namespace {

using platform::Pid;
using ::testing::HasSubstr;
using ::testing::Not;

using test::kWindows;

const Config kDefaults;
const process::Embed kEmbed;

// Every name Steam's processes have on either system, and others like them.
std::map<Pid, std::string> StandIns() {
  std::map<Pid, std::string> table;
  Pid pid = 100;
  for (const char* name :
       {"steamwebhelper.exe", "Steam.exe", "steam.exe", "steamservice.exe", "steamwebhelper", "steam.sh", "steam"}) {
    table[++pid] = name;
  }
  return table;
}

const std::vector<std::string> kSteamNames =
    kWindows ? std::vector<std::string>{"steam.exe", "steamservice.exe", "steamwebhelper.exe"}
             : std::vector<std::string>{"steam", "steamwebhelper"};

// 1,000 bytes of the kinds that quoting gets wrong; `piece` should fit whole.
std::string Long(std::string_view piece) {
  std::string out;
  while (out.size() < 1000) out += piece;
  out.resize(1000);
  return out;
}

TEST(SteamLogin, EachLoginStartsSteamAnewWithTheAccountAsOneArgumentEach) {
  test::TempDir root;
  test::FakeFolders folders;
  folders.profile = root / "home";
  const test::ScopedSteam install(root / "Steam folder", folders.profile);
  test::StandInProcesses processes;
  const process::ProcessControl control(kDefaults, kEmbed, processes);
  // Windows: the stand-in carries the test signer's signature, checked for
  // real; Linux has no code signatures.
  Steam steam(control, folders, SystemLocations(), Publishers{platform::SystemCodeSigning(), {test::kTestSigner}},
              std::chrono::milliseconds(0));

  const Result<std::filesystem::path> exe = steam.ExecutablePath();
  ASSERT_TRUE(exe.has_value()) << exe.error().Text();
  EXPECT_EQ(platform::PathText(*exe), platform::PathText(install.executable()));

  processes.Set(StandIns());
  steam.Kill();
  EXPECT_EQ(processes.closed(), kSteamNames) << "before any Login, by name only, in this order";

  const struct {
    std::string name, password;
  } accounts[] = {
      {"first user", "pa ss \"quoted\" \\back\\slash\\"},
      {"n|a|me", "\\\"\\\\\"|\t"},
      {"J\xc3\xbcrgen \xe7\x8e\xa9\xe5\xae\xb6", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c \\"},
      {Long("a b\"c\\d|\xc3\xa9"), Long("\\\\\" |x")},
  };
  std::optional<test::Record> previous;
  for (const auto& account : accounts) {
    processes.Set(StandIns());
    std::filesystem::remove(test::RecordPath(install.executable()));
    const log::Capture logged;
    const Result<> login = steam.Login(account.name, account.password);
    ASSERT_TRUE(login.has_value()) << login.error().Text();

    const std::optional<test::Record> record = test::WaitForRecord(install.executable());
    ASSERT_TRUE(record.has_value()) << "Steam did not start";
    ASSERT_EQ(record->args.size(), 4u);
    EXPECT_EQ(record->args[1], "-login");
    EXPECT_EQ(record->args[2], account.name);
    EXPECT_EQ(record->args[3], account.password);
    EXPECT_EQ(processes.closed(), kSteamNames);
    if (previous) {
      EXPECT_FALSE(platform::FindProcess(previous->pid).has_value()) << "the earlier Steam is closed";
    }
    EXPECT_TRUE(platform::FindProcess(record->pid).has_value()) << "Steam runs on";
    EXPECT_EQ(logged.Text(), "");
    previous = record;
  }

  steam.Kill();
  EXPECT_FALSE(platform::FindProcess(previous->pid).has_value()) << "Kill ends it through its handle and waits";
  processes.Set(StandIns());
  steam.Kill();
  EXPECT_EQ(processes.closed(), kSteamNames) << "the ended process is no obstacle";
}

TEST(SteamLogin, WithoutSteamLogsOneErrorAndClosesAndStartsNothing) {
  test::TempDir home;
  test::FakeFolders folders;
  folders.profile = home.path();
  const test::ScopedNoSteam none(home.path());
  test::StandInProcesses processes;
  processes.Set(StandIns());
  const process::ProcessControl control(kDefaults, kEmbed, processes);
  Steam steam(control, folders, SystemLocations(), Publishers{platform::SystemCodeSigning(), {test::kTestSigner}},
              std::chrono::milliseconds(0));

  const log::Capture logged;
  const Result<> login = steam.Login("someone", "secret password");
  ASSERT_FALSE(login.has_value());
  const std::string& error = login.error().Text();
  // One line, whose message is the error's text.
  const std::string line = logged.Text(), expected = log::FormatLine("error", {}, error);
  ASSERT_NE(line.find(" level="), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.find(" level=")), expected.substr(expected.find(" level=")));
  EXPECT_THAT(line, Not(HasSubstr("secret")));
  EXPECT_EQ(processes.listings(), 0);
  EXPECT_EQ(processes.starts(), 0);
  if (!kWindows) {
    EXPECT_THAT(error, HasSubstr("Steam is not installed: open " + platform::PathText(home / ".steam/registry.vdf")));
  }
}

TEST(SteamLogin, OnlyAnExecutableOfTheAcceptedPublishersGetsTheCredentials) {
  test::TempDir root;
  test::FakeFolders folders;
  folders.profile = root / "home";
  const test::ScopedSteam install(root / "Steam folder", folders.profile);
  const std::string file = platform::PathText(install.executable());
  struct Case {
    const char* what;
    Result<std::optional<std::string>> signer;
    std::string refusal;  // empty: Steam starts
  };
  const Case cases[] = {
      {"unsigned", Fail(file + ": no signature"), "Steam gets no credentials: " + file + ": no signature"},
      {"not valid", Fail(file + ": no valid signature: changed"),
       "Steam gets no credentials: " + file + ": no valid signature: changed"},
      {"foreign signer", std::optional<std::string>("Someone Else"),
       "Steam gets no credentials: " + file + R"(: signed by "Someone Else", not by "Valve", "Valve Corp.")"},
      {"the name in another case", std::optional<std::string>("valve"),
       "Steam gets no credentials: " + file + R"(: signed by "valve", not by "Valve", "Valve Corp.")"},
      {"accepted", std::optional<std::string>("Valve Corp."), ""},
      {"no code signatures (Linux)", std::optional<std::string>(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(test::RecordPath(install.executable()));
    test::StandInProcesses processes;
    processes.Set(StandIns());
    const process::ProcessControl control(kDefaults, kEmbed, processes);
    const test::FakeCodeSigning signing(c.signer);
    Steam steam(control, folders, SystemLocations(), Publishers{signing, kDefaults.launcher.steam.signers},
                std::chrono::milliseconds(0));

    const log::Capture logged;
    const Result<> login = steam.Login("someone", "secret password");
    ASSERT_EQ(signing.asked().size(), 1u);
    EXPECT_EQ(platform::PathText(signing.asked().front()), file);
    if (c.refusal.empty()) {
      ASSERT_TRUE(login.has_value()) << login.error().Text();
      const std::optional<test::Record> record = test::WaitForRecord(install.executable());
      ASSERT_TRUE(record.has_value()) << "Steam did not start";
      EXPECT_EQ(record->args.back(), "secret password");
      steam.Kill();
      continue;
    }
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error().Text(), c.refusal);
    // One error line that names the file and what was found, never the password.
    const std::string line = logged.Text(), expected = log::FormatLine("error", {}, c.refusal);
    ASSERT_NE(line.find(" level="), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.find(" level=")), expected.substr(expected.find(" level=")));
    EXPECT_THAT(line, Not(HasSubstr("secret")));
    EXPECT_EQ(processes.listings(), 0) << "no Steam is closed";
    EXPECT_EQ(processes.starts(), 0);
    EXPECT_FALSE(std::filesystem::exists(test::RecordPath(install.executable()))) << "Steam did not start";
  }
}

}  // namespace
}  // namespace tolvar::launcher
