#include "process/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "core/log.h"
#include "support/edition.h"
#include "support/env.h"
#include "support/proc.h"

namespace tolvar::process {
namespace {

using platform::Pid;
using platform::ProcessEntry;
using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const Config kConfig;
const Embed kEmbed;

std::string WithoutCR(std::string s) {
  std::erase(s, '\r');
  return s;
}

using test::kWindows;

// The real facility, except for the program's own path: copies of "this
// program" are the helper, so that they can say what they received.
class HelperAsOwnProgram : public platform::Processes {
 public:
  explicit HelperAsOwnProgram(std::filesystem::path own) : own_(std::move(own)) {}
  const Result<std::filesystem::path>& OwnPath() const override { return own_; }

 private:
  Result<std::filesystem::path> own_;
};

// Starts argv hidden and returns once the helper runs its own code. Under
// Wine, a console program killed while it starts leaves its console host
// behind, and that host keeps the test's output open.
Result<ProcessEntry> StartRunning(const ProcessControl& control, const std::vector<std::string>& argv) {
  TempDir dir;
  const std::filesystem::path args = dir / "args.json";
  ScopedEnv argsFile(test::kArgsFileVariable, platform::PathText(args));
  Result<ProcessEntry> started = control.OpenProcess(argv);
  if (started && !test::WaitForArgs(args)) return Fail("the helper did not get going");
  return started;
}

// A process table of the test's making.
class FakeProcesses : public platform::Processes {
 public:
  const Result<std::filesystem::path>& OwnPath() const override { return own; }
  Pid OwnPid() const override { return 4242; }
  Result<ProcessEntry> Find(Pid pid) const override {
    ++finds;
    if (find) return find(pid, finds);
    return Fail("no process with id " + std::to_string(pid));
  }
  Result<std::vector<platform::RunningProcess>> List() const override {
    ++listings;
    if (!table) return Fail("no process list");
    std::vector<platform::RunningProcess> running;
    for (const auto& [pid, name] : *table) running.push_back({pid, name});
    return running;
  }
  Result<> Terminate(Pid pid) const override {
    terminated.push_back(pid);
    if (!mortal) return {};
    if (const auto next = successors.find(pid); next != successors.end()) (*table)[next->second] = table->at(pid);
    table->erase(pid);
    return {};
  }
  Result<platform::ElevatedStart> StartElevated(const std::filesystem::path& exe,
                                                std::string_view parameters) const override {
    elevated.emplace_back(platform::PathText(exe), parameters);
    return elevation;
  }

  Result<std::filesystem::path> own = std::filesystem::path("/opt/tolvar/tolvar");
  std::function<Result<ProcessEntry>(Pid, int)> find;                      // (pid, number of this look-up)
  mutable std::optional<std::map<Pid, std::optional<std::string>>> table;  // none: the listing fails
  bool mortal = true;
  std::map<Pid, Pid> successors;  // terminated, the first restarts as the second
  Result<platform::ElevatedStart> elevation;
  mutable int finds = 0, listings = 0;
  mutable std::vector<Pid> terminated;
  mutable std::vector<std::pair<std::string, std::string>> elevated;
};

TEST(PsStart, NormalStartPassesNameAndParentAndShowsTheCommand) {
  TempDir dir;
  const std::filesystem::path args = dir / "args.json";
  ScopedEnv argsFile(test::kArgsFileVariable, platform::PathText(args));
  const HelperAsOwnProgram processes(test::HelperPath());
  const ProcessControl control(kConfig, kEmbed, processes);

  ::testing::internal::CaptureStdout();
  const RoleHandle p = control.Start({.name = "service", .admin = false, .attach = true});
  const auto received = test::WaitForArgs(args);  // the helper has written to its standard output by then
  const std::string shown = WithoutCR(::testing::internal::GetCapturedStdout());

  const std::string helper = platform::PathText(test::HelperPath());
  const std::string parent = "--parent-pid=" + std::to_string(platform::OwnPid());
  ASSERT_TRUE(received.has_value()) << "the copy did not start";
  EXPECT_THAT(*received, ElementsAre(helper, "--name=service", parent));
  EXPECT_EQ(shown, "[" + helper + " --name=service " + parent + "]\n")
      << "only the command; the copy writes to the null device";
  EXPECT_EQ(p.name, "service");
  ASSERT_TRUE(p.started.has_value());
  EXPECT_FALSE(p.parent.has_value());
}

TEST(PsStart, ElevatedStartHandsOneParameterTextToTheElevation) {
  const auto refusedLater = std::make_shared<std::atomic<bool>>(false);
  const struct {
    bool attach;
    Result<platform::ElevatedStart> elevation;
    std::string parameters;
    std::string logged;
    bool refused;
  } cases[] = {
      {true, platform::ElevatedStart{}, "--name=service --parent-pid=4242", "", false},
      {false, platform::ElevatedStart{refusedLater}, "--name=service", "", true},
      {true, Fail("elevated start: The operation was canceled by the user"), "--name=service --parent-pid=4242",
       "level=error msg=\"elevated start: The operation was canceled by the user\"", true},
  };
  for (const auto& c : cases) {
    FakeProcesses processes;
    processes.elevation = c.elevation;
    const ProcessControl control(kConfig, kEmbed, processes);
    ::testing::internal::CaptureStdout();
    const log::Capture capture;  // the log as lines, on every system
    const RoleHandle p = control.Start({.name = "service", .admin = true, .attach = c.attach});
    const std::string logged = capture.Text();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_THAT(processes.elevated,
                ElementsAre(std::pair<std::string, std::string>("/opt/tolvar/tolvar", c.parameters)));
    EXPECT_EQ(p.name, "service");
    EXPECT_FALSE(p.started.has_value()) << "an elevated copy is not tracked";
    refusedLater->store(true);  // pkexec ends with 126 after the start
    EXPECT_EQ(p.elevated.Refused(), c.refused);
    if (c.logged.empty())
      EXPECT_EQ(logged, "");
    else
      EXPECT_THAT(logged, HasSubstr(c.logged));
  }
}

// Under Wine every process is elevated and "runas" simply starts the program.
TEST(PsStart, ElevatedStartRunsTheCopyUnderWine) {
  if (!kWindows) GTEST_SKIP() << "pkexec would ask for a password";
  TempDir dir;
  const std::filesystem::path args = dir / "args.json";
  ScopedEnv argsFile(test::kArgsFileVariable, platform::PathText(args));
  const HelperAsOwnProgram processes(test::HelperPath());
  const ProcessControl control(kConfig, kEmbed, processes);

  control.Start({.name = "service", .admin = true, .attach = true});
  const auto received = test::WaitForArgs(args);
  ASSERT_TRUE(received.has_value()) << "the elevated copy did not start";
  EXPECT_THAT(*received,
              ElementsAre(::testing::_, "--name=service", "--parent-pid=" + std::to_string(platform::OwnPid())));
}

TEST(PsStart, AFailedStartIsLoggedAndTheHandleReturned) {
  TempDir dir;
  const HelperAsOwnProgram processes(dir / "gone");
  const ProcessControl control(kConfig, kEmbed, processes);
  ::testing::internal::CaptureStdout();
  const log::Capture capture;  // the log as lines, on every system
  const RoleHandle p = control.Start({.name = "service"});
  const std::string logged = capture.Text();
  EXPECT_EQ(WithoutCR(::testing::internal::GetCapturedStdout()),
            "[" + platform::PathText(dir / "gone") + " --name=service]\n");
  EXPECT_THAT(logged, HasSubstr("level=error msg=\"start "));
  EXPECT_EQ(p.name, "service");
  EXPECT_FALSE(p.started.has_value());
}

TEST(PsStartDeathTest, AnUnknownOwnPathIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeProcesses processes;
  processes.own = Fail("read /proc/self/exe: gone");
  const ProcessControl control(kConfig, kEmbed, processes);
  EXPECT_EXIT(control.Start({.name = "service"}), ::testing::ExitedWithCode(1),
              "level=fatal msg=\"read /proc/self/exe: gone\"");
}

TEST(PsOpenProcess, ArgumentsArriveIntact) {
  const std::vector<std::string> lists[] = {
      {""},
      {"plain", "two words", "say \"hi\"", "back\\slash", "trailing\\", "\\\\server\\share\\", "\\\"", "\\\\\"",
       "tab\there", "\xc3\xbcnicode"},
  };
  const std::string helper = platform::PathText(test::HelperPath());
  const ProcessControl control(kConfig, kEmbed, platform::SystemProcesses());
  for (const auto& list : lists) {
    TempDir dir;
    const std::filesystem::path args = dir / "args.json";
    ScopedEnv argsFile(test::kArgsFileVariable, platform::PathText(args));
    std::vector<std::string> argv{helper};
    argv.insert(argv.end(), list.begin(), list.end());

    const Result<ProcessEntry> started = control.OpenProcess(argv);
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    const auto received = test::WaitForArgs(args);
    ASSERT_TRUE(received.has_value()) << "the process did not start";
    EXPECT_EQ(*received, argv);
  }
}

TEST(PsOpenProcess, ABareNameIsLookedUpOnThePath) {
  TempDir dir;
  const std::filesystem::path args = dir / "args.json";
  ScopedEnv argsFile(test::kArgsFileVariable, platform::PathText(args));
  ScopedEnv path("PATH", platform::PathText(dir.path()) + (kWindows ? ";" : ":") +
                             platform::PathText(test::HelperPath().parent_path()));
  const ProcessControl control(kConfig, kEmbed, platform::SystemProcesses());

  const Result<ProcessEntry> started = control.OpenProcess(std::vector<std::string>{"proc_helper", "x"});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  const auto received = test::WaitForArgs(args);
  ASSERT_TRUE(received.has_value()) << "the process did not start";
  ASSERT_EQ(received->size(), 2u);
  EXPECT_TRUE(std::filesystem::equivalent(received->front(), test::HelperPath())) << received->front();
  EXPECT_EQ(received->back(), "x");
}

TEST(PsOpenProcess, NothingToRunIsAnError) {
  TempDir dir;
  test::AppendFile(dir / "notes.txt", "not a program\n");
  const ProcessControl control(kConfig, kEmbed, platform::SystemProcesses());
  const std::vector<std::string> lists[] = {
      {},
      {""},
      {platform::PathText(dir / "missing")},
      {"tolvar-no-such-program-3f1c"},
      {platform::PathText(dir.path())},
      {platform::PathText(dir / "notes.txt")},
  };
  for (const auto& argv : lists) {
    const Result<ProcessEntry> started = control.OpenProcess(argv);
    EXPECT_FALSE(started.has_value()) << (argv.empty() ? "(empty)" : argv.front());
  }
}

TEST(PsClose, EndsARunningProcessAndNothingElse) {
  const ProcessControl control(kConfig, kEmbed, platform::SystemProcesses());
  const Result<ProcessEntry> child = StartRunning(control, {platform::PathText(test::HelperPath()), "sleep"});
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  ASSERT_TRUE(platform::SystemProcesses().StillRuns(*child));

  const Result<> closed = control.Close(child->pid);
  ASSERT_TRUE(closed.has_value()) << closed.error().Text();
  EXPECT_FALSE(platform::SystemProcesses().StillRuns(*child)) << "Close waits for the end";

  for (const Pid pid : {Pid{-1}, Pid{0x7ffffff0}}) EXPECT_FALSE(control.Close(pid).has_value()) << pid;
}

TEST(PsClose, AHandleClosesOnlyTheCopyItStarted) {
  const HelperAsOwnProgram processes(test::HelperPath());
  const ProcessControl control(kConfig, kEmbed, processes);
  TempDir dir;
  const std::filesystem::path args = dir / "args.json";
  ScopedEnv argsFile(test::kArgsFileVariable, platform::PathText(args));
  ::testing::internal::CaptureStdout();
  const RoleHandle watcher = control.Start({.name = "watcher"});  // no parent: it waits a minute
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(test::WaitForArgs(args).has_value()) << "the copy did not start";
  ASSERT_TRUE(watcher.started.has_value());

  const Result<> closed = watcher.Close();
  ASSERT_TRUE(closed.has_value()) << closed.error().Text();
  EXPECT_FALSE(processes.StillRuns(*watcher.started));
  const Result<> again = watcher.Close();
  ASSERT_FALSE(again.has_value()) << "its id may be another process's by now";
  EXPECT_THAT(again.error().Text(), HasSubstr("has ended"));

  EXPECT_FALSE(RoleHandle("service", platform::SystemProcesses()).Close().has_value())
      << "a handle without a started copy";
}

TEST(PsCloseByName, ListsAgainWhileAPassFindsAMatch) {
  const std::map<Pid, std::optional<std::string>> table{
      {10, "steam"}, {11, "Steam"}, {12, "steam.exe"}, {13, "steam"}, {14, std::nullopt}};
  std::vector<Pid> everyPass;
  for (int pass = 0; pass < kCloseByNamePasses; ++pass) everyPass.insert(everyPass.end(), {10, 13});
  const struct {
    std::string name;
    bool listed = true;
    bool mortal = true;
    std::map<Pid, Pid> successors;
    bool ok = true;
    std::vector<Pid> terminated;
    int listings;
    std::string logged;
  } cases[] = {
      {"nothing", true, true, {}, true, {}, 1, ""},
      {"steam", true, true, {}, true, {10, 13}, 2, ""},
      {"Steam", true, true, {}, true, {11}, 2, ""},
      // one that restarts itself is found again in the next listing
      {"steam", true, true, {{13, 20}}, true, {10, 13, 20}, 3, ""},
      // a match that cannot be ended: give up after the bound
      {"steam",
       true,
       false,
       {},
       true,
       everyPass,
       kCloseByNamePasses,
       "level=error msg=\"processes named steam still run after 10 attempts"},
      {"steam", false, true, {}, false, {}, 1, ""},
  };
  for (const auto& c : cases) {
    FakeProcesses processes;
    if (c.listed) processes.table = table;
    processes.mortal = c.mortal;
    processes.successors = c.successors;
    const ProcessControl control(kConfig, kEmbed, processes);
    const log::Capture capture;  // the log as lines, on every system
    const Result<> result = control.CloseByName(c.name);
    const std::string logged = capture.Text();
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    EXPECT_EQ(processes.listings, c.listings) << c.name << ": a fresh listing each pass";
    EXPECT_EQ(processes.terminated, c.terminated) << c.name;
    if (c.logged.empty())
      EXPECT_EQ(logged, "");
    else
      EXPECT_THAT(logged, HasSubstr(c.logged));
  }
}

TEST(PsCloseByName, EndsEveryProcessOfThatName) {
  TempDir dir;
  const std::string name =
      "tolvar-twin-" + std::to_string(platform::OwnPid()) + test::HelperPath().extension().string();
  std::filesystem::copy_file(test::HelperPath(), dir / name);
  const ProcessControl control(kConfig, kEmbed, platform::SystemProcesses());
  std::vector<ProcessEntry> twins;
  for (int i = 0; i < 2; ++i) {
    const Result<ProcessEntry> twin = StartRunning(control, {platform::PathText(dir / name), "sleep"});
    ASSERT_TRUE(twin.has_value()) << twin.error().Text();
    twins.push_back(*twin);
  }

  ASSERT_TRUE(control.CloseByName(name).has_value());
  for (const ProcessEntry& twin : twins) {
    EXPECT_TRUE(test::WaitUntil([&] { return !platform::SystemProcesses().StillRuns(twin); })) << twin.pid;
  }
  EXPECT_TRUE(control.CloseByName("tolvar-no-such-process").has_value());
}

TEST(PsParentCheckDeathTest, AParentThatIsGoneOrReplacedEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ProcessEntry parent{42, 100};
  const struct {
    const char* what;
    std::function<Result<ProcessEntry>(Pid, int)> find;
    const char* output;
  } cases[] = {
      {"its id belongs to a newer process",
       [](Pid pid, int) {
         return Result<ProcessEntry>(ProcessEntry{pid, 200});
       },
       "exit function ran after 1 look-ups"},
      {"it is gone", [](Pid, int) -> Result<ProcessEntry> { return Fail("no process with id 42"); },
       "exit function ran after 1 look-ups"},
      {"it ends after two polls",
       [](Pid pid, int n) {
         return Result<ProcessEntry>(ProcessEntry{pid, n < 3 ? 100u : 200u});
       },
       "exit function ran after 3 look-ups"},
  };
  for (const auto& c : cases) {
    FakeProcesses processes;
    processes.find = [&](Pid pid, int n) {
      if (n > 10) std::_Exit(9);  // a watcher that does not let go fails quickly
      return c.find(pid, n);
    };
    RoleHandle p("service", processes);
    p.parent = parent;
    EXPECT_EXIT(p.ParentCheck([&] { std::fprintf(stderr, "exit function ran after %d look-ups\n", processes.finds); }),
                ::testing::ExitedWithCode(0), c.output)
        << c.what;
  }
  FakeProcesses processes;
  RoleHandle p("service", processes);
  p.parent = parent;
  EXPECT_EXIT(p.ParentCheck(nullptr), ::testing::ExitedWithCode(0), "") << "no exit function";
}

TEST(PsHandle, RolesAndTheirStartFunctions) {
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> handle;  // its name
    std::optional<ProcessEntry> parent;
    bool started;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, false},
      {{"--parent-pid=77"}, std::nullopt, std::nullopt, false},  // ignored without a role
      {{"--name=other"}, "other", std::nullopt, false},
      {{"--name=other", "--parent-pid=77"}, "other", ProcessEntry{77, 5}, false},
      {{"--name=service", "-action", "go"}, "service", std::nullopt, true},
  };
  for (const auto& c : cases) {
    FakeProcesses processes;
    processes.find = [](Pid pid, int) { return Result<ProcessEntry>(ProcessEntry{pid, 5}); };
    const ProcessControl control(kConfig, kEmbed, processes);
    int started = 0;
    const std::thread::id caller = std::this_thread::get_id();
    const StartTable start{{"service", [&](const Flag& flag, const Config& config, const Embed& embed) {
                              ++started;
                              EXPECT_EQ(flag.name, "service");
                              EXPECT_EQ(flag.action, "go");
                              EXPECT_EQ(&config, &kConfig);
                              EXPECT_EQ(&embed, &kEmbed);
                              EXPECT_EQ(std::this_thread::get_id(), caller);
                            }}};
    const ExitTable exit{{"service", [] { ADD_FAILURE() << "no parent, no watcher"; }}};

    const auto [p, flag] = control.Handle(c.args, start, exit);
    const std::string what = ::testing::PrintToString(c.args);
    ASSERT_EQ(p.has_value(), c.handle.has_value()) << what;
    EXPECT_EQ(started, c.started ? 1 : 0) << what;
    EXPECT_EQ(processes.finds, c.parent ? 1 : 0) << what;
    if (!p) continue;
    EXPECT_EQ(p->name, *c.handle);
    EXPECT_EQ(flag.name, *c.handle);
    EXPECT_EQ(p->parent, c.parent) << what;
    EXPECT_FALSE(p->started.has_value());
  }
}

TEST(PsHandleDeathTest, AMissingParentOrABadCommandLineEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* output;
  } cases[] = {
      // before the role is looked up, so also for a role nobody knows
      {{"--name=nobody", "--parent-pid=2147483600"}, 1, "level=fatal msg=\"Can't find parent process\""},
      {{"--name=service", "--parent-pid=-3"}, 1, "level=fatal msg=\"Can't find parent process\""},
      {{"--name=service", "--bogus"}, 2, "flag provided but not defined: -bogus"},
  };
  const ProcessControl control(kConfig, kEmbed, platform::SystemProcesses());
  const StartTable start{{"service", [](const Flag&, const Config&, const Embed&) { std::_Exit(3); }}};
  for (const auto& c : cases) {
    EXPECT_EXIT(control.Handle(c.args, start, {}), ::testing::ExitedWithCode(c.status), c.output);
  }
}

TEST(PsHandle, TheRoleEndsWithItsParent) {
  TempDir dir;
  const std::filesystem::path marker = dir / "marker";
  ScopedEnv markerFile(test::kMarkerFileVariable, platform::PathText(marker));
  const ProcessControl control(kConfig, kEmbed, platform::SystemProcesses());
  const std::string helper = platform::PathText(test::HelperPath());
  const Result<ProcessEntry> parent = StartRunning(control, {helper, "sleep"});
  ASSERT_TRUE(parent.has_value()) << parent.error().Text();
  const Result<ProcessEntry> role = control.OpenProcess(
      std::vector<std::string>{helper, "--name=watcher", "--parent-pid=" + std::to_string(parent->pid)});
  ASSERT_TRUE(role.has_value()) << role.error().Text();
  ASSERT_TRUE(test::WaitUntil([&] { return test::ReadFile(marker) == "started\n"; })) << test::ReadFile(marker);

  ASSERT_TRUE(control.Close(parent->pid).has_value());
  EXPECT_TRUE(test::WaitUntil([&] { return !platform::SystemProcesses().StillRuns(*role); }, std::chrono::seconds(30)));
  EXPECT_EQ(test::ReadFile(marker), "started\nexit function ran\n");
}

}  // namespace
}  // namespace tolvar::process
