// The Rockstar driver's whole sign-in under Wine: the launcher is the
// stand-in sign-in window (Launcher.exe, support/fake_launcher.cpp) and the
// helper the real one, written out from the program's embedded set.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/embed.h"
#include "core/log.h"
#include "launcher/rockstar.h"
#include "support/built.h"
#include "support/env.h"
#include "support/files.h"
#include "support/launchers.h"
#include "support/proc.h"

namespace tolvar {
namespace embedded {
const FileSet& LauncherRS();
}
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Finds the stand-in window as the registry would name the real launcher.
class FakeLauncherLocation : public launcher::Locations {
 public:
  Result<fs::path> Rockstar() const override {
    std::string path = test::built::FakeLauncher();
    std::replace(path.begin(), path.end(), '/', '\\');
    return fs::path("Z:" + path);
  }
};

TEST(RockstarLogin, TheRealHelperSignsTheLauncherIn) {
  const test::TempDir dir;
  const fs::path temp = dir / "temp", documents = dir / "Documents", record = dir / "record.txt";
  fs::create_directories(temp);
  const fs::path profiles[] = {documents / "Rockstar Games" / "Launcher" / "Profiles",
                               documents / "Rockstar Games" / "Social Club" / "Profiles"};
  for (const fs::path& p : profiles) fs::create_directories(p / "someone");
  // The launcher starts without arguments; the stand-in takes its record's
  // name from the environment it inherits.
  const test::ScopedEnv recordTo("TOLVAR_FAKE_LAUNCHER_RECORD", platform::PathText(record));

  const Config config;
  const process::Embed embed{.loginHelper = &embedded::LauncherRS()};
  const process::ProcessControl control(config, embed, platform::SystemProcesses());
  const FakeLauncherLocation location;
  launcher::Rockstar rockstar(
      embed, control, [&]() -> Result<fs::path> { return temp; }, [&]() -> Result<fs::path> { return documents; },
      location, std::vector<std::string>{"Rockstar Games, Inc.", test::kTestSigner}, 3s);

  const std::string name = "jürgen@example.com", password = "pa ss\"wörd|x";
  const Result<> signedIn = rockstar.Login(name, password);
  ASSERT_TRUE(signedIn.has_value()) << signedIn.error().Text();

  // Login returned once the helper had ended: the window has its record.
  const std::optional<std::string> recorded =
      test::WaitForText(record, [](const std::string& text) { return std::ranges::count(text, '\n') == 2; });
  EXPECT_EQ(recorded, name + "\n" + password + "\n");
  EXPECT_FALSE(fs::exists(temp / "tolvar_rs.exe"));
  // Removed before the start, and again after the pause although the
  // launcher made them anew.
  for (const fs::path& p : profiles) fs::create_directories(p / "again");
  EXPECT_TRUE(test::WaitUntil([&] { return !fs::exists(profiles[0]) && !fs::exists(profiles[1]); }, 10s));
}

TEST(RockstarLogin, ALauncherWindowWithoutThePublishersSignatureFailsTheLogin) {
  // The stand-in window is signed by the test signer, which these settings
  // don't accept: the helper types nothing and the login fails.
  const test::TempDir dir;
  const fs::path temp = dir / "temp", documents = dir / "Documents", record = dir / "record.txt";
  fs::create_directories(temp);
  const test::ScopedEnv recordTo("TOLVAR_FAKE_LAUNCHER_RECORD", platform::PathText(record));
  const Config config;
  const process::Embed embed{.loginHelper = &embedded::LauncherRS()};
  const process::ProcessControl control(config, embed, platform::SystemProcesses());
  const FakeLauncherLocation location;
  launcher::Rockstar rockstar(
      embed, control, [&]() -> Result<fs::path> { return temp; }, [&]() -> Result<fs::path> { return documents; },
      location, config.launcher.rockstar.signers, 3s);

  const log::Capture logged;
  const Result<> signedIn = rockstar.Login("someone@example.com", "secret password");
  ASSERT_FALSE(signedIn.has_value());
  EXPECT_EQ(signedIn.error().Text(),
            "the Rockstar Games Launcher gets no credentials: the login helper typed nothing, as the program of the "
            "launcher's window (a process named Launcher.exe) is not signed by \"Rockstar Games, Inc.\" (the "
            "launcher's executable: " +
                platform::PathText(*location.Rockstar()) + ")");
  EXPECT_EQ(logged.Text().find("secret"), std::string::npos);
  EXPECT_FALSE(fs::exists(temp / "tolvar_rs.exe"));
  EXPECT_FALSE(fs::exists(record)) << "the window saw a sign-in";
  rockstar.Kill();
}

}  // namespace
}  // namespace tolvar
