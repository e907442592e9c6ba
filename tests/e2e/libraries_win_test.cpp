// No library from beside the program: a copy of it in a folder of its own,
// with libraries planted there under the names of the system libraries that
// it loads when it first calls them, runs through the paths that call them
// and loads none of the planted ones.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/win32.h"
#include "program.h"
#include "support/wire.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Libraries = test::ProgramTest;

// The system libraries that are no Known DLLs and that the program imports
// (cmake/DelayLoad.cmake), planted. Wine prefers its own built-in libraries
// to a file of the same name anywhere: WINEDLLOVERRIDES "n,b" makes it take
// a library file first, as Windows does. crypt32 is left out: Wine's own
// WinHTTP loads it from the program's folder whatever the program asked for
// (Windows looks in System32 there), so its planted copy loads under Wine
// with or without the program's care.
constexpr const char* kPlanted[] = {"bcrypt", "comctl32", "dwmapi", "iphlpapi", "mswsock", "userenv", "winhttp"};

// The lines the planted libraries wrote: the path of each one loaded.
std::string Loaded(const fs::path& marker) {
  std::error_code ec;
  if (!fs::exists(marker, ec)) return "";
  const std::string bytes = test::ReadFile(marker);
  return platform::win32::Narrow(
      std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)));
}

TEST_F(Libraries, NoneLoadsFromBesideTheProgram) {
  test::TempDir folder;
  const fs::path copy = folder / "tolvar_e2e.exe";
  fs::copy_file(fs::path(test::Program()), copy);
  const fs::path planted = test::BuildTreeFile(test::built::PlantedLibrary());
  std::string overrides;
  for (const char* name : kPlanted) {
    fs::copy_file(planted, folder / (std::string(name) + ".dll"));
    overrides += (overrides.empty() ? "" : ",") + std::string(name);
  }
  const char* before = std::getenv("WINEDLLOVERRIDES");
  const fs::path marker = folder / "loaded.txt";
  program = platform::PathText(copy);
  moreEnv = {{"TOLVAR_PLANTED_MARKER", platform::PathText(marker)},
             {"WINEDLLOVERRIDES",
              (before != nullptr && *before != '\0' ? std::string(before) + ";" : "") + overrides + "=n,b"}};

  const fs::path record =
      ProgramFolder(platform::TempBase().value() / "Tolvar") / (platform::ExecutableName("tolvar_update") + ".json");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::function<bool()> reached;  // the run got as far as it is meant to
  };
  const Case cases[] = {
      // The version check (WinHTTP), the user's folders (userenv), the
      // update's download and its signatures (BCrypt).
      {"start-up update",
       [&] {
         fs::remove(record);
         VersionList(R"({"data":[{"code":21,"name":"2.1","date":1765000000}]})");
       },
       {"--bogus"},
       [&] { return fs::exists(record); }},
      // The service's sockets (Winsock's extensions, mswsock).
      {"service", [&] { backend->Reset(); }, {"--name=service"}, [] { return test::Connection(14201).Ok(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    bool reached = false;
    const test::RunResult r = Tolvar(c.args, 60s, [&] { return reached = reached || c.reached(); });
    EXPECT_TRUE(reached || c.reached()) << "the run ended before it called the libraries";
    EXPECT_EQ(Loaded(marker), "");
    EXPECT_THAT(r.err, Not(HasSubstr("level=fatal")));
  }
}

}  // namespace
}  // namespace tolvar
