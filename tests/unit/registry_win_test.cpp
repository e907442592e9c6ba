// Registry reading on the real registry of Wine's prefix, under a key of
// this test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32.h"
#include "support/registry_win.h"

namespace tolvar::platform::win32 {
namespace {

using test::RegistryData;
using ::testing::HasSubstr;

TEST(Registry, ReadsStringValuesAsStored) {
  const std::wstring key = L"SOFTWARE\\Tolvar tests\\registry " + std::to_wstring(OwnPid());
  const struct {
    const wchar_t* name;
    RegistryData data;
    std::optional<std::wstring> value;  // none: an error that ends with `error`
    const char* error = "";
  } cases[] = {
      {L"Plain", test::RegistryText(L"C:/Program Files (x86)/Steam"), L"C:/Program Files (x86)/Steam"},
      {L"Expandable", test::RegistryText(L"%ProgramFiles%\\Steam", REG_EXPAND_SZ), L"%ProgramFiles%\\Steam"},
      {L"Unicode", test::RegistryText(L"D:\\Sp\u00e9l \u6e38\u620f"), L"D:\\Sp\u00e9l \u6e38\u620f"},
      {L"Empty", test::RegistryText(L""), L""},
      {L"Unterminated", {REG_SZ, {'n', 0, 'o', 0}}, L"no"},
      {L"Number", test::RegistryDword(7), std::nullopt, " is not a string value but REG_DWORD"},
      {L"List", {REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}}, std::nullopt, " is not a string value but REG_MULTI_SZ"},
  };
  std::vector<std::unique_ptr<test::ScopedRegistryValue>> values;
  for (const auto& c : cases) {
    values.push_back(std::make_unique<test::ScopedRegistryValue>(HKEY_CURRENT_USER, key, c.name, c.data));
  }

  const Result<RegistryKey> opened = RegistryKey::Open(HKEY_CURRENT_USER, key);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  const std::string keyText = "HKEY_CURRENT_USER\\" + Narrow(key);
  for (const auto& c : cases) {
    const Result<std::wstring> value = opened->String(c.name);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << Narrow(c.name);
    if (value) {
      EXPECT_EQ(*value, *c.value) << Narrow(c.name);
    } else {
      EXPECT_EQ(value.error().Text(), "registry value " + Narrow(c.name) + " of " + keyText + c.error);
    }
  }

  const Result<std::wstring> missing = opened->String(L"Missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Text(), HasSubstr("read registry value Missing of " + keyText + ": "));
}

TEST(Registry, AMissingKeyIsAnError) {
  const Result<RegistryKey> opened = RegistryKey::Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tolvar tests\\no such key");
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error().Text(),
              HasSubstr("open registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Tolvar tests\\no such key: "));
}

// Wine's prefix carries a MachineGuid in the 64-bit view.
TEST(Registry, TheMachineGuidIn64BitView) {
  const Result<RegistryKey> opened =
      RegistryKey::Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", KEY_READ | KEY_WOW64_64KEY);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  const Result<std::wstring> guid = opened->String(L"MachineGuid");
  ASSERT_TRUE(guid.has_value()) << guid.error().Text();
  EXPECT_EQ(guid->size(), 36u) << Narrow(*guid);
}

}  // namespace
}  // namespace tolvar::platform::win32
