// Installation, the removal of the old version and the update's progress,
// against real files in a sandboxed profile (and, on Windows, the real
// registry and COM shortcut).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "install/installer.h"
#include "install/update.h"
#include "support/env.h"
#include "support/fakes.h"
#include "support/install.h"
#include "support/proc.h"

#ifdef _WIN32
#include <shlobj.h>

#include "platform/win32.h"
#include "support/registry_win.h"
#endif

namespace tolvar::install {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

#ifdef _WIN32
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> Autostart() {
  Result<platform::win32::RegistryKey> key = platform::win32::RegistryKey::Open(HKEY_CURRENT_USER, kRunKey);
  if (!key) return std::nullopt;
  Result<std::wstring> value = key->String(L"Tolvar");
  return value ? std::optional(*value) : std::nullopt;
}

// The target of a shell link, read back through the shell.
std::optional<fs::path> ShortcutTarget(const fs::path& link) {
  const platform::win32::ComScope com;
  platform::win32::ComPtr<IShellLinkW> shell;
  platform::win32::ComPtr<IPersistFile> file;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell.put_void())) ||
      FAILED(shell->QueryInterface(IID_IPersistFile, file.put_void())) || FAILED(file->Load(link.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  std::wstring target(MAX_PATH, L'\0');
  if (FAILED(shell->GetPath(target.data(), MAX_PATH, nullptr, 0))) return std::nullopt;
  target.resize(target.find(L'\0'));
  return fs::path(target);
}
#endif

// The running executable is `source`; every other process facility is the
// system's.
class SourceProcesses : public platform::Processes {
 public:
  Result<fs::path> source = Fail("no path");
  const Result<fs::path>& OwnPath() const override { return source; }
};

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    config.service.version = {.name = "2.0", .code = 20};
    fs::create_directories(dir / "home" / "Desktop");
    processes.source = dir / "build" / platform::ExecutableName("tolvar");
    WriteFile(*processes.source, "the program's bytes");
    fs::permissions(*processes.source, fs::perms::owner_exec, fs::perm_options::add);
  }

  fs::path InstallDir() const { return dir / "local" / "Tolvar"; }
  fs::path Installed() const { return InstallDir() / platform::ExecutableName("tolvar"); }
#ifdef _WIN32
  fs::path Shortcut() const { return dir / "home" / "Desktop" / "Tolvar.lnk"; }
#else
  fs::path Shortcut() const { return dir / "home" / "Desktop" / "Tolvar.desktop"; }
  fs::path AutostartEntry() const { return dir / "config" / "autostart" / "Tolvar.desktop"; }
#endif

  // The autostart entry's command; none when there is none.
  std::optional<std::string> AutostartCommand() const {
#ifdef _WIN32
    const std::optional<std::wstring> value = Autostart();
    return value ? std::optional(platform::win32::Narrow(*value)) : std::nullopt;
#else
    if (!fs::exists(AutostartEntry())) return std::nullopt;
    const std::string text = ReadFile(AutostartEntry());
    const std::size_t exec = text.find("\nExec=");
    return text.substr(exec + 6, text.find('\n', exec + 1) - exec - 6);
#endif
  }

  std::string ExpectedCommand() const {
#ifdef _WIN32
    return "\"" + platform::PathText(Installed()) + "\" --name=service";
#else
    return platform::DesktopExecArgument(Installed().native()) + " --name=service";
#endif
  }

  std::optional<fs::path> ShortcutTo() const {
#ifdef _WIN32
    return ShortcutTarget(Shortcut());
#else
    if (!fs::exists(Shortcut())) return std::nullopt;
    const std::string text = ReadFile(Shortcut());
    EXPECT_THAT(text, HasSubstr("Exec=" + platform::DesktopExecArgument(Installed().native()) + "\n"));
    EXPECT_NE(fs::status(Shortcut()).permissions() & fs::perms::owner_exec, fs::perms::none);
    return Installed();
#endif
  }

  test::TempDir tmp;
  fs::path dir = tmp.path();
#ifdef _WIN32
  // The Run value is the test machine's own: put back at the end.
  test::ScopedRegistryValue run{HKEY_CURRENT_USER, kRunKey, L"Tolvar", std::nullopt};
#else
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "config").string()};
#endif
  Config config;
  test::FakeFolders folders{dir};
  backend::Api api{config, std::make_unique<test::FakeHttp>()};
  SourceProcesses processes;
  test::InstallObjects objects{{.config = config, .api = api, .folders = folders, .processes = &processes}};
  Locations& locations = objects.locations;
  Installer& installer = objects.installer;
};

TEST_F(InstallTest, InstallCopiesMarksAndRegisters) {
  WriteFile(InstallDir() / "left-over", "from an earlier installation");

  ASSERT_TRUE(installer.Install().has_value());

  EXPECT_EQ(ReadFile(Installed()), "the program's bytes");
  EXPECT_FALSE(fs::exists(InstallDir() / "left-over"));
  EXPECT_EQ(ReadFile(InstallDir() / "tolvar.json"), R"({"version":{"name":"2.0","code":20}})");
  EXPECT_EQ(AutostartCommand(), ExpectedCommand());
  EXPECT_EQ(ShortcutTo(), Installed());
  EXPECT_TRUE(locations.IsInstall().value().installed);
#ifndef _WIN32
  EXPECT_NE(fs::status(Installed()).permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
}

TEST_F(InstallTest, WriteMarkerAndRegisterTwiceLeavesOneEntryOfEach) {
  ASSERT_TRUE(installer.WriteMarkerAndRegister().has_value());
  ASSERT_TRUE(installer.WriteMarkerAndRegister().has_value());
  EXPECT_EQ(AutostartCommand(), ExpectedCommand());
  EXPECT_EQ(ShortcutTo(), Installed());
  std::vector<fs::path> desktop;
  for (const auto& entry : fs::directory_iterator(dir / "home" / "Desktop")) desktop.push_back(entry.path());
  EXPECT_THAT(desktop, ElementsAre(Shortcut()));
}

TEST_F(InstallTest, AMissingDesktopFailsOnlyTheShortcut) {
  fs::remove(dir / "home" / "Desktop");
  ::testing::internal::CaptureStdout();
  const Result<> registered = installer.WriteMarkerAndRegister();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(registered.has_value());
  EXPECT_THAT(printed, ::testing::StartsWith("Error saving shortcut: "));
  EXPECT_EQ(ReadFile(InstallDir() / "tolvar.json"), R"({"version":{"name":"2.0","code":20}})");
  EXPECT_EQ(AutostartCommand(), ExpectedCommand());

  // Install itself still succeeds: the shortcut is best effort there.
  log::Capture capture;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(installer.Install().has_value());
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Error saving shortcut: "));
  EXPECT_THAT(capture.Text(), HasSubstr("level=error"));
  EXPECT_TRUE(locations.IsInstall().value().installed);
}

TEST_F(InstallTest, TheProfileFailureIsPrinted) {
  folders.profile.clear();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(installer.WriteMarkerAndRegister().has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error getting current user: no profile\n");
}

TEST_F(InstallTest, InstallRefusesWithoutChangingAnything) {
  WriteFile(InstallDir() / "tolvar.json", "kept");
  // The running program's path is unknown: an error, not a success.
  processes.source = Fail("no path");
  EXPECT_FALSE(installer.Install().has_value());
  EXPECT_EQ(ReadFile(InstallDir() / "tolvar.json"), "kept");

  // The installed copy installing itself.
  WriteFile(Installed(), "installed bytes");
  processes.source = Installed();
  const Result<> itself = installer.Install();
  ASSERT_FALSE(itself.has_value());
  EXPECT_THAT(itself.error().Text(), HasSubstr("runs from its install folder"));
  EXPECT_EQ(ReadFile(InstallDir() / "tolvar.json"), "kept");
  EXPECT_EQ(ReadFile(Installed()), "installed bytes");
  EXPECT_EQ(AutostartCommand(), std::nullopt);
}

TEST_F(InstallTest, AnInstallFolderThatIsAFileFails) {
  WriteFile(InstallDir(), "a file");
  EXPECT_FALSE(installer.Install().has_value());
  EXPECT_FALSE(installer.WriteMarkerAndRegister().has_value());
  EXPECT_EQ(ReadFile(InstallDir()), "a file");
  EXPECT_EQ(AutostartCommand(), std::nullopt);
}

#ifndef _WIN32
TEST_F(InstallTest, AReadOnlyInstallFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  WriteFile(InstallDir() / "tolvar.json", "kept");
  fs::permissions(InstallDir(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(installer.Install().has_value());
  fs::permissions(InstallDir(), fs::perms::owner_all);
  EXPECT_EQ(ReadFile(InstallDir() / "tolvar.json"), "kept");
}

TEST(DesktopEntry, ExecQuotesThePathByTheFormatsRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/a/tolvar", R"("/home/a/tolvar")"},
      {"/home/a b/tolvar", R"("/home/a b/tolvar")"},
      {R"(/x"y/$HOME/`id`/tolvar)", R"("/x\\"y/\\$HOME/\\`id\\`/tolvar")"},
      {R"(/back\slash/tolvar)", R"("/back\\\\slash/tolvar")"},
      {"/100%/tolvar", R"("/100%%/tolvar")"},
      {"/line\nbreak", R"("/line\nbreak")"},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(platform::DesktopExecArgument(path), exec) << path;
  EXPECT_EQ(platform::DesktopEntry("/opt/t", "--name=service"),
            "[Desktop Entry]\nType=Application\nName=Tolvar\nExec=\"/opt/t\" --name=service\nTerminal=false\n");
}
#endif

// The removal of the old version, with real processes.
class OldVersionTest : public InstallTest {
 protected:
  fs::path OldDir() const { return dir / "local" / "Programs" / "Tolvar"; }

  // A copy of the helper program under `name` in `folder`, started to sleep.
  platform::ChildProcess StartCopy(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::copy_file(test::HelperPath(), folder / name, fs::copy_options::overwrite_existing);
    const std::vector<std::string> args{"sleep"};
    Result<platform::ChildProcess> child = platform::StartChildProcess(folder / name, args);
    EXPECT_TRUE(child.has_value());
    // Listed under its name once it runs.
    EXPECT_TRUE(test::WaitUntil([&] { return platform::ExecutableName(child->pid()) == name; }));
    return std::move(*child);
  }
};

TEST_F(OldVersionTest, WithoutAnOldFolderNothingIsTouched) {
  ASSERT_TRUE(installer.WriteMarkerAndRegister().has_value());
  log::Capture capture;
  EXPECT_TRUE(installer.UninstallOldVersion().has_value());
  EXPECT_THAT(capture.Text(), HasSubstr(R"(msg="Old version not install")"));
  EXPECT_EQ(AutostartCommand(), ExpectedCommand());
  EXPECT_TRUE(fs::exists(Shortcut()));
  EXPECT_FALSE(fs::exists(OldDir()));
}

TEST_F(OldVersionTest, EndsOnlyTheOldExecutablesProcessesThenRemovesTheFolder) {
  ASSERT_TRUE(installer.WriteMarkerAndRegister().has_value());
  const std::string name = platform::ExecutableName("tolvar");
  platform::ChildProcess old = StartCopy(OldDir(), name);
  platform::ChildProcess elsewhere = StartCopy(dir / "elsewhere", name);
  // Windows would keep a folder whose program runs: this one lies elsewhere.
  platform::ChildProcess otherCase = StartCopy(dir / "other", platform::ExecutableName("Tolvar"));

  EXPECT_TRUE(installer.UninstallOldVersion().has_value());

  EXPECT_FALSE(fs::exists(OldDir()));
  EXPECT_EQ(AutostartCommand(), std::nullopt);
  EXPECT_FALSE(fs::exists(Shortcut()));
  EXPECT_FALSE(platform::FindProcess(old.pid()).has_value());
  EXPECT_TRUE(platform::FindProcess(elsewhere.pid()).has_value());
  EXPECT_TRUE(platform::FindProcess(otherCase.pid()).has_value());
  (void)elsewhere.Close();
  (void)otherCase.Close();
}

// An old process that can't be ended blocks until the time is up.
class UnkillableProcesses : public platform::Processes {
 public:
  fs::path exe;
  Result<std::vector<platform::RunningProcess>> List() const override {
    ++listings;
    return std::vector<platform::RunningProcess>{{7, platform::ExecutableName("tolvar")}};
  }
  Result<fs::path> Executable(platform::Pid) const override { return exe; }
  Result<> Terminate(platform::Pid) const override { return Fail("access denied"); }
  mutable std::atomic<int> listings = 0;
};

TEST_F(OldVersionTest, AProcessThatCantBeEndedTimesOut) {
  UnkillableProcesses table;
  table.exe = OldDir() / platform::ExecutableName("tolvar");
  WriteFile(table.exe, "old");
  test::InstallObjects old{
      {.config = config,
       .api = api,
       .folders = folders,
       .processes = &table,
       .oldVersion = {.wait = std::chrono::milliseconds(500), .pass = std::chrono::milliseconds(100)}}};
  const Result<> removed = old.installer.UninstallOldVersion();
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().Text(), "timeout");
  EXPECT_TRUE(fs::exists(table.exe));
  // It looks again after a pass, and pauses a pass between two looks.
  EXPECT_GE(table.listings.load(), 2);
  EXPECT_LE(table.listings.load(), 6);
}

// A transfer that a test steps through: it announces a size, reports a
// share received (less than before when it starts again), and ends when
// told.
class SteppedDownloader : public Downloader {
 public:
  struct Step {
    std::uint64_t total, received;
    std::chrono::milliseconds hold;
  };
  std::vector<Step> steps;
  Result<> outcome;
  Result<> Get(std::string_view, const fs::path&, DownloadProgress& progress, SizeLimit) override {
    for (const Step& step : steps) {
      progress.total = step.total;
      progress.received = step.received;
      std::this_thread::sleep_for(step.hold);
    }
    return outcome;
  }
};

class Messages : public ProgressSink {
 public:
  void Write(std::string_view message) override { written.emplace_back(message); }
  std::vector<std::string> written;
};

TEST(UpdateDownload, ProgressIsSentWhenItPassesTheHighestSentAndClosesThePhase) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<SteppedDownloader::Step> steps;
    bool fails;
    double start, span;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"half, then the end", {{1000, 500, 450ms}}, false, 20, 80, {R"({"data":60})", R"({"data":100})"}},
      {"size unknown, phase 1", {{0, 500, 350ms}}, false, 0, 20, {R"({"data":20})"}},
      {"size unknown, phase 2", {{0, 500, 350ms}}, false, 20, 80, {R"({"data":20})", R"({"data":100})"}},
      {"ends before the first tick", {{1000, 1000, 0ms}}, false, 0, 20, {R"({"data":20})"}},
      {"fails halfway", {{1000, 250, 350ms}}, true, 0, 20, {R"({"data":5})", R"({"data":20})"}},
      {"starts again from the beginning",
       {{1000, 800, 250ms}, {1000, 200, 250ms}, {1000, 900, 250ms}},
       false,
       0,
       20,
       {R"({"data":16})", R"({"data":18})", R"({"data":20})"}},
  };
  for (const Case& c : cases) {
    SteppedDownloader client;
    client.steps = c.steps;
    if (c.fails) client.outcome = Fail("cut");
    Messages messages;
    ProgressReport report(&messages);
    log::Capture capture;
    const Result<> result = UpdateDownload(client, report, "unused", "http://files/x", {}, c.start, c.span);
    EXPECT_EQ(result.has_value(), !c.fails) << c.name;
    if (c.fails) {
      EXPECT_EQ(result.error().Text(), "Update failed") << c.name;
    }
    EXPECT_THAT(messages.written, ElementsAreArray(c.expected)) << c.name;
  }
  // The second phase goes on from the first's closing value, which it does
  // not send again.
  SteppedDownloader client;
  client.steps = {{1000, 0, 150ms}};
  Messages messages;
  ProgressReport report(&messages);
  EXPECT_TRUE(UpdateDownload(client, report, "unused", "http://files/x", {}, 0, 20).has_value());
  EXPECT_TRUE(UpdateDownload(client, report, "unused", "http://files/x", {}, 20, 80).has_value());
  EXPECT_THAT(messages.written, ElementsAre(R"({"data":20})", R"({"data":100})"));
  // Without a connection nothing is written, and the outcome is the same.
  ProgressReport none(nullptr);
  EXPECT_TRUE(UpdateDownload(client, none, "unused", "http://files/x", {}, 0, 20).has_value());
}

}  // namespace
}  // namespace tolvar::install
