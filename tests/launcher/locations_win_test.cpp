// Where the Windows edition finds the launchers: registry values, joined
// with the executable's name as text.
#include "launcher/locations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/fakes.h"
#include "support/registry_win.h"

namespace tolvar::launcher {
namespace {

namespace fs = std::filesystem;
using test::RegistryData;
using ::testing::HasSubstr;

TEST(LaunchersOnWindows, TheRegistryValueAsStoredAndTheExecutablesName) {
  const struct {
    const char* what;
    bool key;  // the key exists
    std::optional<RegistryData> value;
    const char* path;  // empty: an error that starts with `error`
    const char* error = "";
  } cases[] = {
      {"a folder", true, test::RegistryText(L"C:/Program Files (x86)/Steam"), "C:/Program Files (x86)/Steam\\"},
      {"unexpanded", true, test::RegistryText(L"%ProgramFiles%\\Launcher", REG_EXPAND_SZ),
       "%ProgramFiles%\\Launcher\\"},
      {"a number", true, test::RegistryDword(1), "",
       "registry value {value} of {key} is not a string value but REG_DWORD"},
      {"no value", true, std::nullopt, "", "read registry value {value} of {key}: "},
      {"no key", false, std::nullopt, "", "open registry key {key}: "},
  };
  const struct {
    HKEY root;
    const wchar_t* key;
    const wchar_t* value;
    const char* keyText;
    const char* valueText;
    const char* executable;
    Result<fs::path> (*find)();
  } launchers[] = {
      {HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam", L"SteamPath", "HKEY_CURRENT_USER\\SOFTWARE\\Valve\\Steam",
       "SteamPath", "steam.exe", [] { return SteamExecutable(test::FakeFolders()); }},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Rockstar Games\\Launcher", L"InstallFolder",
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Rockstar Games\\Launcher", "InstallFolder", "Launcher.exe",
       &RockstarExecutable},
  };
  for (const auto& launcher : launchers) {
    for (const auto& c : cases) {
      std::optional<test::ScopedRegistryValue> sibling;
      if (c.key) sibling.emplace(launcher.root, launcher.key, L"Language", test::RegistryText(L"english"));
      const test::ScopedRegistryValue value(launcher.root, launcher.key, launcher.value, c.value);
      const Result<fs::path> exe = launcher.find();
      if (*c.path != '\0') {
        ASSERT_TRUE(exe.has_value()) << c.what << ": " << exe.error().Text();
        EXPECT_EQ(platform::PathText(*exe), std::string(c.path) + launcher.executable) << c.what;
        continue;
      }
      ASSERT_FALSE(exe.has_value()) << c.what;
      std::string error = c.error;
      error.replace(error.find("{key}"), 5, launcher.keyText);
      if (const std::size_t at = error.find("{value}"); at != std::string::npos)
        error.replace(at, 7, launcher.valueText);
      EXPECT_THAT(exe.error().Text(), ::testing::StartsWith(error)) << c.what;
    }
  }
}

}  // namespace
}  // namespace tolvar::launcher
