// Runs a program to its end (or a deadline) and collects what it writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvar::test {

struct RunOptions {
  std::vector<std::string> argv;  // the program first
  // Changes to this process's environment: a value, or none to remove it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::filesystem::path cwd;  // empty: this process's
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Asked every 20 ms while the program runs: true ends it as the deadline
  // would, without counting as a time-out.
  std::function<bool()> until;
};

struct RunResult {
  int status = -1;
  bool timedOut = false;  // killed at the deadline
  long long pid = 0;
  std::string out, err;
  std::chrono::steady_clock::duration elapsed{};
};

RunResult Run(const RunOptions& options);

}  // namespace tolvar::test
