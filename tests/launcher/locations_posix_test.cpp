// Where the Linux edition finds Steam: Steam's own registry.vdf in the home
// folder, else ~/.steam/steam.
#include "launcher/locations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fakes.h"
#include "support/files.h"

namespace tolvar::launcher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string Vdf(const std::string& hkcuSteam) {
  return "\"Registry\"\n{\n\t\"HKLM\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n\t\t\t\t\"Steam\"\n"
         "\t\t\t\t{\n\t\t\t\t\t\"SteamPath\"\t\t\"/from/hklm\"\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n\t\"HKCU\"\n\t{\n"
         "\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n\t\t\t\t\"Steam\"\n\t\t\t\t{\n" +
         hkcuSteam + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

TEST(SteamOnLinux, FoundThroughRegistryVdfElseTheSteamLink) {
  const struct {
    const char* what;
    std::optional<std::string> vdf;
    bool steamFolder;  // ~/.steam/steam
    const char* path;  // relative to the home; empty: an error
    const char* error = "";
  } cases[] = {
      {"the value", Vdf("\t\t\t\t\t\"SteamPath\"\t\t\"/opt/Steam Games\"\n"), true, "/opt/Steam Games/steam.sh"},
      {"the value in lower case", Vdf("\t\t\t\t\t\"steampath\"\t\t\"/opt/s/\"\n"), false, "/opt/s/steam.sh"},
      {"no value", Vdf("\t\t\t\t\t\"language\"\t\t\"english\"\n"), true, ".steam/steam/steam.sh"},
      {"an empty value", Vdf("\t\t\t\t\t\"SteamPath\"\t\t\"\"\n"), true, ".steam/steam/steam.sh"},
      {"a broken file", std::string("\"Registry\" {"), true, ".steam/steam/steam.sh"},
      {"no file", std::nullopt, true, ".steam/steam/steam.sh"},
      {"no value, no folder", Vdf(""), false, "", " holds no SteamPath, and there is no "},
      {"a broken file, no folder", std::string("\"Registry\" {"), false, "", "vdf line 1: a block is not closed"},
      {"nothing", std::nullopt, false, "", "No such file or directory, and there is no "},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    if (c.vdf) test::WriteFile(home / ".steam" / "registry.vdf", *c.vdf);
    if (c.steamFolder) fs::create_directories(home / ".steam" / "steam");
    test::FakeFolders folders;
    folders.profile = home.path();
    const Result<fs::path> exe = SteamExecutable(folders);
    if (*c.path != '\0') {
      ASSERT_TRUE(exe.has_value()) << c.what << ": " << exe.error().Text();
      EXPECT_EQ(*exe, c.path[0] == '/' ? fs::path(c.path) : home / c.path) << c.what;
    } else {
      ASSERT_FALSE(exe.has_value()) << c.what;
      EXPECT_THAT(exe.error().Text(), HasSubstr("Steam is not installed: ")) << c.what;
      EXPECT_THAT(exe.error().Text(), HasSubstr(c.error)) << c.what;
    }
  }

  const test::FakeFolders homeless;
  EXPECT_FALSE(SteamExecutable(homeless).has_value());
}

TEST(RockstarOnLinux, IsNotAvailable) {
  const Result<fs::path> exe = RockstarExecutable();
  ASSERT_FALSE(exe.has_value());
  EXPECT_EQ(exe.error().Text(), "the Rockstar Games Launcher is not available on Linux");
}

}  // namespace
}  // namespace tolvar::launcher
