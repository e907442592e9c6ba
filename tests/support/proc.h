// For tests that start real processes: the helper program built beside the
// tests (support/proc_helper.cpp), and waiting with a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/files.h"

namespace tolvar::test {

inline constexpr const char* kArgsFileVariable = "TOLVAR_TEST_ARGS_FILE";
inline constexpr const char* kMarkerFileVariable = "TOLVAR_TEST_MARKER_FILE";

// proc_helper beside the running test program.
std::filesystem::path HelperPath();

// The arguments as a JSON array, written whole or not at all.
void WriteArgs(const std::filesystem::path& file, const std::vector<std::string>& args);
// The arguments that the helper wrote, once the file is there (10 s at most).
std::optional<std::vector<std::string>> WaitForArgs(const std::filesystem::path& file);

// Polls every 20 ms until done() or the time is up; returns done().
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The text of a file that another process writes, once `whole` says it is
// all there; nothing when it never is within `limit`. The file is read again
// until then: one written in place can be read half-written, and under Wine
// a reader has now and then found one that appeared by a rename still empty
// (or shut to it for a moment).
std::optional<std::string> WaitForText(const std::filesystem::path& file,
                                       const std::function<bool(const std::string&)>& whole,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10));
// WaitForText for a file of JSON: its value once it parses, else a discarded
// value (is_discarded()).
nlohmann::json WaitForJson(const std::filesystem::path& file,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

// The system's processes as far as this test started them: starts through
// it are real, and its listing holds only the processes started through it,
// so that closing by name never reaches anybody else's.
class OwnProcesses : public platform::Processes {
 public:
  Result<std::vector<platform::RunningProcess>> List() const override;
  Result<platform::ProcessEntry> Start(const std::filesystem::path& exe,
                                       std::span<const std::string> args) const override;
  Result<platform::ProcessEntry> StartHidden(const std::filesystem::path& exe,
                                             std::span<const std::string> args) const override;
  Result<platform::ChildProcess> StartChild(const std::filesystem::path& exe,
                                            std::span<const std::string> args) const override;
  Result<platform::ChildProcess> StartHiddenChild(const std::filesystem::path& exe,
                                                  std::span<const std::string> args) const override;
  // As the test's own user: the switch to another user has a test of its own.
  Result<platform::ChildProcess> StartUserChild(const std::filesystem::path& exe,
                                                std::span<const std::string> args) const override {
    return StartChild(exe, args);
  }
  Result<platform::ChildProcess> StartVerifiedHiddenChild(const std::filesystem::path& exe, std::string_view content,
                                                          std::span<const std::string> args,
                                                          std::span<const std::string> environment) const override;

  // The file names of the programs it was asked to start, in order.
  std::vector<std::string> started() const;
  int listings() const;

 private:
  void Note(const std::filesystem::path& exe, platform::Pid pid) const;

  mutable std::mutex mu_;
  mutable std::set<platform::Pid> pids_;
  mutable std::vector<std::string> started_;
  mutable int listings_ = 0;
};

}  // namespace tolvar::test
