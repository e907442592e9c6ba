#include "core/log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvar {
namespace {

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

}  // namespace
}  // namespace tolvar
