#include "launcher/rockstar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/objects.h"
#include "core/log.h"
#include "support/fakes.h"
#include "support/files.h"
#include "support/launchers.h"
#include "support/proc.h"

namespace tolvar::launcher {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::kWindows;

const Config kConfig;
const std::vector<std::string> kSigners = kConfig.launcher.rockstar.signers;

// The launcher's profiles under a documents folder, and a file beside them
// that is no profile.
void MakeProfiles(const fs::path& documents) {
  test::WriteFile(documents / "Rockstar Games" / "Launcher" / "Profiles" / "A1B2" / "profile.dat", "signed in");
  test::WriteFile(documents / "Rockstar Games" / "Social Club" / "Profiles" / "A1B2" / "profile.dat", "signed in");
  test::WriteFile(documents / "Rockstar Games" / "Launcher" / "settings.json", "{}");
}

bool ProfilesGone(const fs::path& documents) {
  return !fs::exists(documents / "Rockstar Games" / "Launcher" / "Profiles") &&
         !fs::exists(documents / "Rockstar Games" / "Social Club" / "Profiles");
}

bool Gone(platform::Pid pid) {
  return test::WaitUntil([&] { return !platform::FindProcess(pid).has_value(); });
}

// A driver's surroundings in one folder: documents, the temporary folder,
// and the embedded helper (by default the recorder, which writes down its
// argument and ends).
struct Surroundings {
  explicit Surroundings(const std::optional<std::string>& helper = test::ReadFile(test::RecorderPath()))
      : bytes(helper.value_or("")),
        files(helper ? FileSet{{kHelperFile, bytes}} : FileSet{}),
        embed{.loginHelper = &files},
        control(kConfig, embed, processes) {}

  FolderFunction TempDir() const {
    return [dir = temp]() -> Result<fs::path> {
      fs::create_directories(dir);
      return dir;
    };
  }
  FolderFunction Documents() const {
    return [dir = documents]() -> Result<fs::path> { return dir; };
  }
  fs::path Helper() const { return temp / platform::ExecutableName("tolvar_rs"); }

  test::TempDir root;
  const fs::path documents = root / "Documents";
  const fs::path temp = root / "Temp" / "Tolvar";
  const std::string bytes;
  const FileSet files;
  const process::Embed embed;
  test::OwnProcesses processes;
  const process::ProcessControl control;
};

TEST(RockstarLogin, RunsTheHelperWithTheAccountThenCleansUp) {
  Surroundings s;
  const test::ScopedRockstar install(s.root / "Rockstar Games Launcher");
  Rockstar rockstar(s.embed, s.control, s.TempDir(), s.Documents(), install.locations(), kSigners,
                    std::chrono::milliseconds(500));
  const Result<fs::path> exe = rockstar.ExecutablePath();
  ASSERT_TRUE(exe.has_value()) << exe.error().Text();
  EXPECT_EQ(platform::PathText(*exe), platform::PathText(install.executable()));

  const struct {
    std::string name, password;
    const char* argument;
  } accounts[] = {
      {"J\xc3\xbcrgen", "pass word", "4ac3bc7267656e7c7061737320776f7264"},
      {"a|b", "c|d\"\\", "617c627c637c64225c"},
  };
  std::optional<test::Record> previous;
  for (const auto& account : accounts) {
    MakeProfiles(s.documents);
    std::filesystem::remove(test::RecordPath(install.executable()));
    std::filesystem::remove(test::RecordPath(s.Helper()));
    const log::Capture logged;
    const Result<> login = rockstar.Login(account.name, account.password);
    ASSERT_TRUE(login.has_value()) << login.error().Text();

    EXPECT_FALSE(fs::exists(s.Helper())) << "the helper file is deleted once Login returns";
    ASSERT_TRUE(fs::exists(test::RecordPath(s.Helper()))) << "Login returns after the helper's end";
    const std::optional<test::Record> helper = test::WaitForRecord(s.Helper());
    EXPECT_THAT(helper->args, ElementsAre(::testing::_, account.argument));
    const std::optional<test::Record> launcher = test::WaitForRecord(install.executable());
    ASSERT_TRUE(launcher.has_value()) << "the launcher did not start";
    EXPECT_EQ(launcher->args.size(), 1u) << "no arguments";
    if (previous) {
      EXPECT_TRUE(Gone(previous->pid)) << "the earlier launcher is closed";
    }
    EXPECT_TRUE(ProfilesGone(s.documents));

    MakeProfiles(s.documents);  // as the launcher would on its sign-in
    EXPECT_TRUE(test::WaitUntil([&] { return ProfilesGone(s.documents); })) << "removed again after the pause";
    EXPECT_TRUE(fs::exists(s.documents / "Rockstar Games" / "Launcher" / "settings.json"));
    EXPECT_EQ(logged.Text(), "") << "the argument and the password are nobody's business";
    previous = launcher;
  }
  EXPECT_THAT(s.processes.started(), ElementsAre("Launcher.exe", s.Helper().filename().string(), "Launcher.exe",
                                                 s.Helper().filename().string()));

  rockstar.Kill();
  EXPECT_TRUE(Gone(previous->pid));
}

TEST(RockstarLogin, TheDriversEndCutsThePauseShort) {
  Surroundings s;
  const test::ScopedRockstar install(s.root / "Rockstar Games Launcher");
  std::optional<Rockstar> rockstar;
  rockstar.emplace(s.embed, s.control, s.TempDir(), s.Documents(), install.locations(), kSigners,
                   std::chrono::minutes(10));
  ASSERT_TRUE(rockstar->Login("name", "password").has_value());
  const std::optional<test::Record> launcher = test::WaitForRecord(install.executable());
  MakeProfiles(s.documents);

  // The pause lasts ten minutes: only its interruption lets the destructor
  // return within the wait.
  std::future<void> destroyed = std::async(std::launch::async, [&] { rockstar.reset(); });
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(ProfilesGone(s.documents)) << "an interrupted pause removes nothing";

  (void)s.control.CloseByName("Launcher.exe");
  ASSERT_TRUE(launcher.has_value());
  EXPECT_TRUE(Gone(launcher->pid));
}

// The driver as the elevated service makes it: the helper is written to the
// run folder and runs from there, never from the user's temporary folder.
TEST(RockstarLogin, AnElevatedServiceRunsTheHelperFromTheRunFolder) {
  Surroundings s;
  const test::ScopedRockstar install(s.root / "Rockstar Games Launcher");
  const test::FakeFolders folders(s.root.path());
  test::FakeAdmin admin({true});
  const test::FakeNetwork network({});
  const test::FakeRunFolder runFolder(s.root / "run");
  const app::Facilities system = app::SystemFacilities(platform::TransferLimits{});
  const app::Machine machine({.folders = folders,
                              .admin = admin,
                              .network = network,
                              .processes = s.processes,
                              .shell = system.shell,
                              .launcherLocations = install.locations(),
                              .codeSigning = system.codeSigning,
                              .listeners = system.listeners,
                              .machineId = system.machineId,
                              .inventory = system.inventory,
                              .runFolder = runFolder,
                              .disk = system.disk,
                              .httpClient = [] { return std::make_unique<test::FakeHttp>(); },
                              .downloadTransport = system.downloadTransport});
  app::ServiceObjects objects(kConfig, s.embed, machine, true);
  ASSERT_NE(objects.rockstar, nullptr);

  const Result<> login = objects.rockstar->Login("name", "password");
  ASSERT_TRUE(login.has_value()) << login.error().Text();
  const fs::path helper = s.root / "run" / platform::ExecutableName("tolvar_rs");
  const std::optional<test::Record> ran = test::WaitForRecord(helper);
  ASSERT_TRUE(ran.has_value()) << "the helper did not run from the run folder";
  EXPECT_EQ(ran->args.at(0), platform::PathText(helper));
  EXPECT_FALSE(fs::exists(helper)) << "deleted once it ended";
  EXPECT_FALSE(fs::exists(folders.tempBase / "Tolvar" / platform::ExecutableName("tolvar_rs")));
  EXPECT_FALSE(fs::exists(test::RecordPath(folders.tempBase / "Tolvar" / platform::ExecutableName("tolvar_rs"))));
  objects.rockstar->Kill();
}

TEST(RockstarLogin, StopsAtTheFirstFailure) {
  class NoLauncher : public Locations {
   public:
    Result<fs::path> Rockstar() const override { return Fail("no launcher here"); }
  };
  const NoLauncher noLauncher;
  struct Case {
    const char* what;
    bool helper = true;                    // embedded
    const Locations* locations = nullptr;  // the scoped install's
    bool tempDir = true;                   // known
    bool tempIsFile = false;
    std::string error;  // how it starts
    bool closed;        // the launcher closed and the profiles removed
    bool logged;        // one error line of the driver's own
  };
  std::vector<Case> cases = {
      {"launcher unknown", true, &noLauncher, true, false, "no launcher here", false, false},
      {"temporary folder unknown", true, nullptr, false, false, "no temporary folder", true, false},
      {"helper not embedded", false, nullptr, true, false, "open build/embed/launcher/rs.exe: ", true, true},
      {"helper file not creatable", true, nullptr, true, true, "create ", true, true},
  };
  if (!kWindows) {
    cases.push_back({"Linux", true, &SystemLocations(), true, false,
                     "the Rockstar Games Launcher is not available on Linux", false, false});
  }
  for (const Case& c : cases) {
    Surroundings s(c.helper ? std::optional<std::string>("helper bytes") : std::nullopt);
    const test::ScopedRockstar install(s.root / "Rockstar Games Launcher");
    FolderFunction temp = s.TempDir();
    if (!c.tempDir) temp = [] { return Result<fs::path>(Fail("no temporary folder")); };
    if (c.tempIsFile) {
      test::WriteFile(s.root / "file", "");
      temp = [file = s.root / "file"] { return Result<fs::path>(file); };
    }
    MakeProfiles(s.documents);
    Rockstar rockstar(s.embed, s.control, temp, s.Documents(), c.locations ? *c.locations : install.locations(),
                      kSigners, std::chrono::milliseconds(0));

    const log::Capture logged;
    const Result<> login = rockstar.Login("name", "secret password");
    ASSERT_FALSE(login.has_value()) << c.what;
    EXPECT_THAT(login.error().Text(), StartsWith(c.error)) << c.what;
    EXPECT_EQ(logged.Text().empty(), !c.logged) << c.what << ": " << logged.Text();
    if (c.logged) {
      // One line, whose message is the error's text.
      const std::string line = logged.Text(), expected = log::FormatLine("error", {}, login.error().Text());
      EXPECT_EQ(line.substr(std::min(line.find(" level="), line.size())), expected.substr(expected.find(" level=")))
          << c.what;
    }
    EXPECT_EQ(s.processes.listings() > 0, c.closed) << c.what;
    EXPECT_EQ(ProfilesGone(s.documents), c.closed) << c.what;
    EXPECT_THAT(s.processes.started(), ::testing::IsEmpty()) << c.what << ": the launcher is not started";
    EXPECT_FALSE(fs::exists(s.Helper())) << c.what;
  }
}

TEST(RockstarWriteRSPath, ClosesARunningHelperThenWritesTheEmbeddedBytes) {
  const std::string bytes("MZ\0\x01\xff helper", 11);
  Surroundings s(bytes);
  const fs::path running = s.Helper();
  test::InstallRecorder(running, true);
  const Result<platform::ChildProcess> old = s.control.StartChild(running, {});
  ASSERT_TRUE(old.has_value()) << old.error().Text();
  ASSERT_TRUE(test::WaitForRecord(running).has_value()) << "the earlier helper did not get going";

  const Rockstar rockstar(s.embed, s.control, s.TempDir(), s.Documents(), SystemLocations(), kSigners);
  const log::Capture logged;
  const Result<fs::path> written = rockstar.writeRSPath(s.temp);
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  EXPECT_EQ(*written, running);
  EXPECT_EQ(test::ReadFile(*written), bytes);
  EXPECT_TRUE(Gone(old->pid())) << "the earlier helper is closed";
  EXPECT_EQ(logged.Text(), "");
}

TEST(RockstarKill, ClosesTheLauncherByNameAndRemovesTheProfiles) {
  struct Case {
    const char* what;
    bool profiles;   // made before
    bool documents;  // known
    bool removed;
  };
  const Case cases[] = {
      {"profiles and nothing running", true, true, true},
      {"no Rockstar Games folder", false, true, true},
      {"documents folder unknown", true, false, false},
  };
  for (const Case& c : cases) {
    test::TempDir root;
    const fs::path documents = root / "Documents";
    if (c.profiles) MakeProfiles(documents);
    test::StandInProcesses processes;
    // The error handler comes back when the launcher ends.
    processes.Set(
        {{1, "RockstarService.exe"}, {2, "Launcher.exe"}, {3, "RockstarErrorHandler.exe"}, {4, "launcher.exe"}},
        {{2, {5, "RockstarErrorHandler.exe"}}});
    const process::Embed embed;
    const process::ProcessControl control(kConfig, embed, processes);
    FolderFunction folder = [documents] { return Result<fs::path>(documents); };
    if (!c.documents) folder = [] { return Result<fs::path>(Fail("no documents folder")); };
    Rockstar rockstar(
        embed, control, [] { return Result<fs::path>(Fail("unused")); }, folder, SystemLocations(), kSigners);

    const log::Capture logged;
    rockstar.Kill();
    EXPECT_THAT(processes.closed(), ElementsAre("RockstarErrorHandler.exe", "Launcher.exe", "RockstarService.exe",
                                                "RockstarErrorHandler.exe"))
        << c.what;
    EXPECT_EQ(ProfilesGone(documents), c.removed) << c.what;
    if (c.profiles) {
      EXPECT_TRUE(fs::exists(documents / "Rockstar Games" / "Launcher" / "settings.json")) << c.what;
    }
    EXPECT_EQ(logged.Text(), "") << c.what;
  }
}

}  // namespace
}  // namespace tolvar::launcher
