#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "support/edition.h"
#include "support/env.h"
#include "support/files.h"
#include "support/proc.h"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace tolvar::platform {
namespace {

TEST(Process, ProcStatFields) {
  const struct {
    const char* text;
    std::optional<char> state;  // none: not parsed
    std::uint64_t start = 0;
  } cases[] = {
      {"25690 (cat) R 25647 25647 20218 0 -1 4194304 98 0 0 0 0 0 0 0 20 0 1 0 401993 3133440 394 "
       "18446744073709551615 0 0\n",
       'R', 401993},
      // the name may hold blanks and parentheses
      {"7 (a) b (c) S 1 7 7 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 88 0 0\n", 'S', 88},
      {"9 (z) Z 1 9 9 0 -1 4227084 0 0 0 0 0 0 0 0 20 0 1 0 12345", 'Z', 12345},
      {"9 (z) Z 1 9 9 0 -1 4227084 0 0 0 0 0 0 0 0 20 0 1 0\n", std::nullopt},  // too short
      {"9 (z) S 1 9 9 0 -1 4227084 0 0 0 0 0 0 0 0 20 0 1 0 x1 0\n", std::nullopt},
      {"9 (z) SS 1 9 9 0 -1 4227084 0 0 0 0 0 0 0 0 20 0 1 0 1 0\n", std::nullopt},
      {"9 z S 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<ProcStat> stat = ParseProcStat(c.text);
    ASSERT_EQ(stat.has_value(), c.state.has_value()) << c.text;
    if (!stat) continue;
    EXPECT_EQ(stat->state, *c.state) << c.text;
    EXPECT_EQ(stat->startTime, c.start) << c.text;
  }
}

TEST(Process, TheTableKnowsThisProcess) {
  const Result<std::filesystem::path>& own = OwnPath();
  ASSERT_TRUE(own.has_value()) << own.error().Text();
  EXPECT_TRUE(own->is_absolute());
  EXPECT_EQ(*own, own->lexically_normal());
  EXPECT_TRUE(std::filesystem::is_regular_file(*own));

  const Result<ProcessEntry> self = FindProcess(OwnPid());
  ASSERT_TRUE(self.has_value()) << self.error().Text();
  EXPECT_TRUE(SystemProcesses().StillRuns(*self));
  EXPECT_FALSE(SystemProcesses().StillRuns({self->pid, self->created + 1})) << "another process with the same id";
  EXPECT_EQ(ExecutableName(OwnPid()), PathText(own->filename()));

  const Result<std::vector<Pid>> ids = ProcessIds();
  ASSERT_TRUE(ids.has_value()) << ids.error().Text();
  EXPECT_THAT(*ids, ::testing::Contains(OwnPid()));

  const Result<std::vector<RunningProcess>> running = ListProcesses();
  ASSERT_TRUE(running.has_value()) << running.error().Text();
  EXPECT_THAT(*running, ::testing::Contains(RunningProcess{OwnPid(), PathText(own->filename())}));
}

#ifndef _WIN32
// A child that has ended and is not reaped yet is still listed, with no name.
TEST(Process, AZombieIsListedWithoutAName) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);  // not reaped
  const Result<std::vector<RunningProcess>> running = ListProcesses();
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(running.has_value()) << running.error().Text();
  EXPECT_THAT(*running, ::testing::Contains(RunningProcess{child, std::nullopt}));
}
#endif

TEST(Process, AChildIsEndedAndAwaitedThroughItsHandle) {
  test::TempDir dir;
  const std::filesystem::path args = dir / "args.json";
  test::ScopedEnv argsFile(test::kArgsFileVariable, PathText(args));
  Result<ChildProcess> started = StartChildProcess(test::HelperPath(), std::vector<std::string>{"sleep"});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  ASSERT_TRUE(test::WaitForArgs(args).has_value()) << "the child did not get going";
  const Result<ProcessEntry> entry = FindProcess(started->pid());
  ASSERT_TRUE(entry.has_value()) << entry.error().Text();

  const ChildProcess child = std::move(*started);
  EXPECT_FALSE(started->valid());
  EXPECT_FALSE(started->Close().has_value()) << "a moved-from owner holds nothing";
  const Result<> closed = child.Close();
  ASSERT_TRUE(closed.has_value()) << closed.error().Text();
  EXPECT_FALSE(SystemProcesses().StillRuns(*entry)) << "Close waits for the end";
  EXPECT_TRUE(child.Close().has_value()) << "one that has ended is no error";
  EXPECT_TRUE(child.Wait().has_value());

  // One that ends by itself: the role "service" of the helper does nothing.
  std::filesystem::remove(args);
  const Result<ChildProcess> brief =
      StartHiddenChildProcess(test::HelperPath(), std::vector<std::string>{"--name=service"});
  ASSERT_TRUE(brief.has_value()) << brief.error().Text();
  ASSERT_TRUE(brief->Wait().has_value());
  EXPECT_TRUE(std::filesystem::exists(args)) << "Wait returns after the child's end";
  EXPECT_FALSE(FindProcess(brief->pid()).has_value());
}

TEST(Process, AVerifiedStartRunsOnlyTheProgramWritten) {
  test::TempDir dir;
  const std::filesystem::path args = dir / "args.json";
  test::ScopedEnv argsFile(test::kArgsFileVariable, PathText(args));
  const std::filesystem::path program = dir / ("written" + test::HelperPath().extension().string());
  std::filesystem::copy_file(test::HelperPath(), program);
  const std::string written = test::ReadFile(program);

  for (const std::string& other : {written + "x", written.substr(0, written.size() - 1), std::string("MZ")}) {
    const Result<ChildProcess> refused = StartVerifiedHiddenChildProcess(program, other, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "start " + PathText(program) + ": the file does not hold the program written");
  }
  EXPECT_FALSE(StartVerifiedHiddenChildProcess(dir / "missing", written, {}).has_value());
  EXPECT_FALSE(std::filesystem::exists(args)) << "nothing started";

  const Result<ChildProcess> started =
      StartVerifiedHiddenChildProcess(program, written, std::vector<std::string>{"--name=service"});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  ASSERT_TRUE(started->Wait().has_value());
  const auto received = test::WaitForArgs(args);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->back(), "--name=service");
}

TEST(Process, AVerifiedStartGivesTheChildItsOwnVariables) {
  test::TempDir dir;
  const std::filesystem::path own = dir / "own.json", child = dir / "child.json";
  test::ScopedEnv argsFile(test::kArgsFileVariable, PathText(own));
  const std::string written = test::ReadFile(test::HelperPath());
  const std::vector<std::string> environment{std::string(test::kArgsFileVariable) + "=" + PathText(child)};

  const Result<ChildProcess> started = StartVerifiedHiddenChildProcess(
      test::HelperPath(), written, std::vector<std::string>{"--name=service"}, environment);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  ASSERT_TRUE(started->Wait().has_value());
  EXPECT_TRUE(test::WaitForArgs(child).has_value()) << "the child's value replaces this process's";
  EXPECT_FALSE(std::filesystem::exists(own));
  // Windows reads the child's exit status through its handle; on POSIX the
  // reaping thread takes it.
  EXPECT_EQ(started->ExitStatus(), test::kWindows ? std::optional<std::uint32_t>(0) : std::nullopt);

  // This process keeps its own value: the next child inherits it.
  const Result<ChildProcess> next =
      StartVerifiedHiddenChildProcess(test::HelperPath(), written, std::vector<std::string>{"--name=service"});
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  ASSERT_TRUE(next->Wait().has_value());
  EXPECT_TRUE(test::WaitForArgs(own).has_value());
}

TEST(Process, IdsThatNameNoProcess) {
  for (const Pid pid : {Pid{-1}, Pid{0}, Pid{0x7ffffff0}, Pid{1} << 40}) {
    EXPECT_FALSE(FindProcess(pid).has_value()) << pid;
    EXPECT_FALSE(ExecutableName(pid).has_value()) << pid;
    EXPECT_FALSE(TerminateProcess(pid).has_value()) << pid;
    EXPECT_FALSE(CloseProcess(pid).has_value()) << pid;
  }
}

}  // namespace
}  // namespace tolvar::platform
