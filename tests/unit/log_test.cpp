#include "core/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/files.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using namespace std::chrono;
const system_clock::time_point kTime = sys_days{2026y / 12 / 15} + 1h + 46min + 42s + 123456789ns;

TEST(Log, LinesAreLogfmtWithTheMessageQuoted) {
  const struct {
    const char* level;
    std::string_view msg;
    const char* line;
  } cases[] = {
      {"info", "API request url https://x/v1",
       R"(time="2026-12-15T01:46:42Z" level=info msg="API request url https://x/v1")"},
      {"error", R"(say "hi" \ bye)", R"(time="2026-12-15T01:46:42Z" level=error msg="say \"hi\" \\ bye")"},
      {"fatal", "two\nlines\tand\x01", R"(time="2026-12-15T01:46:42Z" level=fatal msg="two\nlines\tand\x01")"},
      {"info", "", R"(time="2026-12-15T01:46:42Z" level=info msg="")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::FormatLine(c.level, kTime, c.msg), std::string(c.line) + "\n");
  }
}

TEST(Log, ConsoleLineIsOneJsonObjectWithKeysInOrder) {
  const std::string line = log::FormatConsoleLine("ERROR", kTime, "game.cpp", 42, "no \"session\"");
  ASSERT_TRUE(line.ends_with("}\n"));
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto j = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "prefix", "file", "line", "message"}));
  EXPECT_EQ(j["time"], "2026-12-15T01:46:42.123456789Z");
  EXPECT_EQ(j["file"], "game.cpp");
  EXPECT_EQ(j["line"], 42);
  EXPECT_EQ(j["message"], "no \"session\"");
}

TEST(LogDeathTest, FatalLogsAndExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(log::Fatal("it \"broke\""), ::testing::ExitedWithCode(1), R"(Z" level=fatal msg="it \\"broke\\"")");
}

// A path as a log line's quoted message shows it.
std::string Shown(const fs::path& path) {
  std::string text = path.string();
  for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 2)) {
    text.insert(at, 1, '\\');
  }
  return text;
}

// The numbers of the lines "n <number>" in a log file's text, each line whole.
std::vector<int> Numbered(const std::string& text) {
  static const std::regex kLine(R"re(time="[0-9T:-]+Z" level=info msg="n ([0-9]+)")re");
  std::vector<int> numbers;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    if (!m.empty()) numbers.push_back(std::stoi(m[1]));
  }
  EXPECT_TRUE(text.empty() || text.ends_with('\n'));
  return numbers;
}

TEST(LogFile, RotatesKeepingThreeOlderFilesOfWholeLines) {
  const test::TempDir dir;
  {
    const log::Capture capture;
    log::AddFile(dir / "x.log", {}, 400);
    for (int i = 0; i < 40; ++i) log::Info("n " + std::to_string(i));
    EXPECT_THAT(capture.Text(), HasSubstr("msg=\"n 39\""));
  }
  // Oldest first, the files hold the last lines written, in order.
  std::vector<int> kept;
  for (const char* name : {"x.3.log", "x.2.log", "x.1.log", "x.log"}) {
    const fs::path file = dir / name;
    ASSERT_TRUE(fs::exists(file)) << name;
    EXPECT_LE(fs::file_size(file), 400u) << name;
    const std::vector<int> numbers = Numbered(test::ReadFile(file));
    EXPECT_FALSE(numbers.empty()) << name;
    kept.insert(kept.end(), numbers.begin(), numbers.end());
  }
  EXPECT_FALSE(fs::exists(dir / "x.4.log"));
  ASSERT_FALSE(kept.empty());
  EXPECT_GT(kept.front(), 0) << "the oldest lines are gone";
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], kept.front() + static_cast<int>(i));
  EXPECT_EQ(kept.back(), 39);
}

TEST(LogFile, AppendsToTheFileOfAnEarlierRun) {
  const test::TempDir dir;
  test::WriteFile(dir / "x.log", "time=\"2026-12-15T00:00:00Z\" level=info msg=\"n 0\"\n");
  {
    const log::Capture capture;
    log::AddFile(dir / "x.log", {});
    log::Info("n 1");
  }
  EXPECT_EQ(Numbered(test::ReadFile(dir / "x.log")), (std::vector<int>{0, 1}));
}

TEST(LogFile, WaitsWhileAnotherProcessWritesTheFile) {
  const test::TempDir dir;
  int asked = 0;
  const log::Capture capture;
  log::AddFile(dir / "x.log", {.take = [&asked]() -> Result<bool> { return ++asked > 2; }});
  log::Info("n 1");
  log::Info("n 2");
  EXPECT_EQ(asked, 1) << "asks again at most once a second";
  EXPECT_FALSE(fs::exists(dir / "x.log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  log::Info("n 3");  // asked a second time: still taken
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  log::Info("n 4");
  log::Info("n 5");
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(Numbered(test::ReadFile(dir / "x.log")), (std::vector<int>{4, 5}));
  // Said once, at info level, and every line still on standard error.
  const std::string text = capture.Text();
  const std::string note = "level=info msg=\"Log file " + Shown(dir / "x.log") +
                           " is written by another process; this one logs to standard error until that one ends\"";
  EXPECT_THAT(text, HasSubstr(note));
  EXPECT_EQ(text.find(note), text.rfind(note));
  for (const char* line : {"n 1", "n 3", "n 5"}) EXPECT_THAT(text, HasSubstr(line));
}

TEST(LogFile, AFileThatCanNotBeHadLeavesTheLogOnStandardError) {
  const test::TempDir dir;
  fs::create_directories(dir / "folder.log");
  const fs::path file = dir / "x.log";
  const struct {
    const char* name;
    fs::path path;
    log::FileAccess access;
    const char* why;
  } cases[] = {
      {"can't take", file, {.take = []() -> Result<bool> { return Fail("mkdir x: denied"); }}, "mkdir x: denied"},
      {"refused before opening",
       file,
       {.opening = [](const fs::path&) -> Result<> { return Fail("a link, not followed"); }},
       "a link, not followed"},
      {"refused once open",
       file,
       {.opened = [](const fs::path&, std::FILE*) -> Result<> { return Fail("not a plain file"); }},
       "not a plain file"},
      {"a folder", dir / "folder.log", {}, "Failed opening file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const log::Capture capture;
    log::AddFile(c.path, c.access);
    log::Info("n 1");
    const std::string text = capture.Text();
    EXPECT_THAT(text, HasSubstr("level=error msg=\"Log file " + Shown(c.path) + " not written: " + c.why));
    EXPECT_THAT(text, HasSubstr("msg=\"n 1\""));
    if (c.path == file && fs::exists(file)) {
      EXPECT_EQ(fs::file_size(file), 0u) << "nothing written";
    }
  }
}

TEST(LogFile, ARotationThatFailsEndsTheFileAndSaysSoOnce) {
  const test::TempDir dir;
  // A folder where the first rotation would put the oldest file.
  test::WriteFile(dir / "x.2.log", "");
  test::WriteFile(dir / "x.3.log" / "keep", "");
  testing::internal::CaptureStderr();
  {
    const log::Capture capture;
    log::AddFile(dir / "x.log", {}, 200);
    for (int i = 0; i < 12; ++i) log::Info("n " + std::to_string(i));
    EXPECT_THAT(capture.Text(), HasSubstr("msg=\"n 11\""));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string note = "level=error msg=\"Log file " + Shown(dir / "x.log") + " not written: ";
  EXPECT_THAT(err, HasSubstr(note));
  EXPECT_EQ(err.find(note), err.rfind(note));
  EXPECT_THAT(test::ReadFile(dir / "x.log"), Not(HasSubstr("n 11")));
}

}  // namespace
}  // namespace tolvar
