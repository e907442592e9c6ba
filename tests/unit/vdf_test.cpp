#include "launcher/vdf.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvar::launcher {
namespace {

constexpr const char* kSteamPath[] = {"Registry", "HKCU", "Software", "Valve", "Steam", "SteamPath"};

std::optional<std::string> SteamPath(const VdfNode& root) {
  return VdfValue(root, {kSteamPath[0], kSteamPath[1], kSteamPath[2], kSteamPath[3], kSteamPath[4], kSteamPath[5]});
}

TEST(Vdf, FindsSteamPathAsSteamWritesIt) {
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> path;
  } cases[] = {
      {"Steam's own layout",
       "\"Registry\"\n{\n\t\"HKLM\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n\t\t\t\t\"Steam\"\n"
       "\t\t\t\t{\n\t\t\t\t\t\"SteamPath\"\t\t\"/wrong\"\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n\t\"HKCU\"\n\t{\n"
       "\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n\t\t\t\t\"Steam\"\n\t\t\t\t{\n"
       "\t\t\t\t\t\"language\"\t\t\"english\"\n\t\t\t\t\t\"SteamPath\"\t\t\"/home/u/.local/share/Steam\"\n"
       "\t\t\t\t\t\"Apps\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"10\"\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"Running\"\t\t\"0\"\n"
       "\t\t\t\t\t\t}\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n",
       "/home/u/.local/share/Steam"},
      {"keys in other letter cases",
       R"("registry" { "hkcu" { "software" { "valve" { "steam" { "steampath" "/s" } } } } })", "/s"},
      {"escapes", R"("Registry"{"HKCU"{"Software"{"Valve"{"Steam"{"SteamPath" "/a \"b\"\\c\td\n\x"}}}}})",
       "/a \"b\"\\c\td\n\\x"},
      {"bare words, comments and conditions",
       "// written by hand\nRegistry { HKCU [$LINUX] { Software { Valve { Steam {\n"
       "  SteamPath /opt/steam [$LINUX] // the folder\n  SteamPath /second\n} } } } }",
       "/opt/steam"},
      {"a CRLF file",
       "\"Registry\"\r\n{\r\n\"HKCU\"\r\n{\r\n\"Software\"{\"Valve\"{\"Steam\"{\"SteamPath\" \"/c\"}}}\r\n}\r\n}\r\n",
       "/c"},
      {"an empty value", R"("Registry" { "HKCU" { "Software" { "Valve" { "Steam" { "SteamPath" "" } } } } })", ""},
      {"no HKCU", R"("Registry" { "HKLM" { "Software" { "Valve" { "Steam" { "SteamPath" "/s" } } } } })", std::nullopt},
      {"SteamPath is a block", R"("Registry" { "HKCU" { "Software" { "Valve" { "Steam" { "SteamPath" { } } } } } })",
       std::nullopt},
      {"a value where a block should be", R"("Registry" { "HKCU" "x" })", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const Result<VdfNode> root = ParseVdf(c.text);
    ASSERT_TRUE(root.has_value()) << c.what << ": " << root.error().Text();
    EXPECT_EQ(SteamPath(*root), c.path) << c.what;
  }
}

TEST(Vdf, MalformedTextIsAnError) {
  std::string deep;
  for (int i = 0; i < kVdfDepth; ++i) deep += "k {";
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"\"Registry\" { \"HKCU\" { }", "vdf line 1: a block is not closed"},
      {"\"a\" \"b\" }", "vdf line 1: \"}\" without a block to close"},
      {"\"a\" \"b\n\nc", "vdf line 3: a quoted string is not closed"},
      {"\"a\" { \"b\" }", "vdf line 1: the key \"b\" has no value"},
      {"\n\"a\"", "vdf line 2: the key \"a\" has no value"},
      {"{ \"a\" \"b\" }", "vdf line 1: a block without a key"},
      {deep, "vdf line 1: blocks nest too deep"},
  };
  for (const auto& c : cases) {
    const Result<VdfNode> root = ParseVdf(c.text);
    ASSERT_FALSE(root.has_value()) << c.text;
    EXPECT_EQ(root.error().Text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tolvar::launcher
