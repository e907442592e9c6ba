// For tests that start real processes: the helper program built beside the
// tests (support/proc_helper.cpp), and waiting with a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace tolvar::test
