// What the end-to-end tests share: the program under test, built with
// tests/e2e/config.yml, run with a home folder of its own against the
// stand-in backend on 127.0.0.1:14290, and the log lines it writes.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "devbackend/server.h"
#include "platform/admin.h"
#include "platform/folders.h"
#include "process/control.h"
#include "support/built.h"
#include "support/files.h"
#include "support/proc.h"
#include "support/run.h"
#include "support/wire.h"

namespace tolvar {
namespace embedded {
const FileSet& e2efiles();
}
namespace test {

using namespace std::chrono_literals;

// The program under test, built with tests/e2e/config.yml: this tree's, or
// the one that TOLVAR_E2E_PROGRAM names (a release tree's, optimised).
inline std::string Program() {
  const char* chosen = std::getenv("TOLVAR_E2E_PROGRAM");
  std::string path = chosen != nullptr && *chosen != '\0' ? chosen : built::E2eProgram();
#ifdef _WIN32
  // Wine sees the build tree through drive Z:.
  std::replace(path.begin(), path.end(), '/', '\\');
  path = "Z:" + path;
#endif
  return path;
}

// What the window instance writes when its window can't open in the test
// environment: no display on Linux; under Wine, no WebView2 runtime.
inline std::string WindowError() {
#ifdef _WIN32
  return "Error: no WebView2 runtime is installed";
#else
  return "Error: no display";
#endif
}

// Log lines at fatal and error level, as the program writes them.
inline std::string Fatal(std::string_view msg) { return "level=fatal msg=\"" + std::string(msg) + "\""; }
inline std::string Logged(std::string_view msg) { return "level=error msg=\"" + std::string(msg) + "\""; }

// Each of `parts` appears in `text`, in this order.
inline ::testing::AssertionResult InOrder(const std::string& text, std::initializer_list<std::string> parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = text.find(part, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "missing, or out of order: " << part;
    at = found + part.size();
  }
  return ::testing::AssertionSuccess();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string_view> yml = embedded::e2efiles().Open("config.yml");
    ASSERT_TRUE(yml);
    Result<Config> decoded = DecodeConfig(*yml);
    ASSERT_TRUE(decoded);
    config = *decoded;
    backend = std::make_unique<devbackend::Server>(
        config, devbackend::Options{.executor = test::BuildTreeFile(built::UpdateExecutor())});
    ASSERT_TRUE(backend->Start(14290)) << "the stand-in backend could not listen on 127.0.0.1:14290";
    std::filesystem::create_directories(home.path() / "work");
    // Under Wine the logs are the prefix's, shared by every test: start
    // from none (no copy of the program runs between tests).
    std::error_code ec;
    std::filesystem::remove_all(LogFolder(), ec);
  }

  // The program's log files: its temporary folder's "logs".
  std::filesystem::path LogFolder() const {
#ifdef _WIN32
    return platform::TempBase().value() / "Tolvar" / "logs";
#else
    return home.path() / "cache" / "Tolvar" / "logs";
#endif
  }

  // The log file of a service started by these tests, which run with
  // administrator rights as a rule (root on Linux, Wine's administrator).
  std::filesystem::path ServiceLog() const {
    const bool elevated = platform::IsUserAnAdmin().value_or(false);
    return LogFolder() / (elevated ? "tolvar-service-elevated.log" : "tolvar-service.log");
  }

  // Where the program writes the update executor, given the temporary folder:
  // an elevated program (as these tests run it) uses the run folder, which
  // these tests name (TOLVAR_TEST_RUN_FOLDER), a normal one the temporary folder.
  std::filesystem::path ProgramFolder(const std::filesystem::path& temp) const {
    return platform::IsUserAnAdmin().value_or(false) ? RunFolder() : temp;
  }
  std::filesystem::path RunFolder() const { return home.path() / "run"; }

  // Every log file, the current and the rotated ones, one after another.
  std::string LogFiles() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder(), ec)) {
      if (entry.path().extension() == ".log") all += test::ReadFile(entry.path());
    }
    return all;
  }

  test::RunResult Tolvar(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s,
                         std::function<bool()> until = {}) {
    args.insert(args.begin(), program.empty() ? Program() : program);
    const std::filesystem::path h = home.path();
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"HOME", platform::PathText(h)},
        {"XDG_DATA_HOME", platform::PathText(h / "data")},
        {"XDG_CACHE_HOME", platform::PathText(h / "cache")},
        {"XDG_CONFIG_HOME", platform::PathText(h / "config")},
        {"LocalAppData", platform::PathText(h / "local")},
        {"DISPLAY", std::nullopt},
        {"TOLVAR_TEST_PROMPT", prompt},
        {"TOLVAR_TEST_RUN_FOLDER", platform::PathText(RunFolder())}};
    env.insert(env.end(), moreEnv.begin(), moreEnv.end());
    test::RunResult r = test::Run(
        {.argv = args, .env = std::move(env), .cwd = h / "work", .timeout = timeout, .until = std::move(until)});
    std::cout << "exit status " << r.status << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err << "---\n";
    return r;
  }

  // A service that the window started listens on 14201 for good unless it
  // watches the window; it exists once the window has ended.
  void EndStartedServices() {
    const process::ProcessControl control(config, embed, platform::SystemProcesses());
    EXPECT_TRUE(control.CloseByName(platform::ExecutableName("tolvar_e2e")));
    EXPECT_TRUE(test::WaitUntil([] { return !test::Connection(14201).Ok(); }));
  }

  void VersionList(const std::string& json) {
    backend->Script("POST", "v3/app/desktop", {.status = 200, .body = json});
  }

  // The answer to the question the Windows edition's window asks when it
  // can't open (TOLVAR_TEST_PROMPT): the question goes to standard error.
  std::string prompt = "no";
  // Another copy of the program to run (empty: Program()), and more changes
  // to its environment.
  std::string program;
  std::vector<std::pair<std::string, std::optional<std::string>>> moreEnv;
  Config config;
  process::Embed embed;
  std::unique_ptr<devbackend::Server> backend;
  test::TempDir home;
};

}  // namespace test
}  // namespace tolvar
