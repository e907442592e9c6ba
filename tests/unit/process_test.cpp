#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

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
