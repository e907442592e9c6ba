// The Windows program's resources, read back from the built executable the
// way Windows reads them: the version of the settings it embeds under the
// product's name, in the version resource and the manifest; the icon.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "platform/win32.h"
#include "program.h"

namespace tolvar {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Program, CarriesTheVersionOfItsSettingsItsIconAndManifest) {
  Result<std::string_view> yml = embedded::e2efiles().Open("config.yml");
  ASSERT_TRUE(yml);
  Result<Config> config = DecodeConfig(*yml);
  ASSERT_TRUE(config);
  const Version& version = config->service.version;
  const std::wstring path = platform::win32::Widen(test::Program());

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  // The name's numbers, then the code.
  EXPECT_THAT(version.name, StartsWith(std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                       std::to_string(LOWORD(fixed->dwFileVersionMS))));
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), version.code);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

  struct Field {
    const wchar_t* key;
    std::string text;
  };
  const Field fields[] = {
      {L"ProductName", "Tolvar"},          {L"FileDescription", "Tolvar"},
      {L"FileVersion", version.name},      {L"ProductVersion", version.name},
      {L"OriginalFilename", "tolvar.exe"}, {L"VersionCode", std::to_string(version.code)},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(platform::win32::Narrow(f.key));
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + f.key;
    ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), &value, &length));
    EXPECT_EQ(platform::win32::Narrow(static_cast<const wchar_t*>(value)), f.text);
  }

  HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr) << "no icon";
  HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(manifest, nullptr) << "no manifest";
  const char* text = static_cast<const char*>(LockResource(LoadResource(image, manifest)));
  ASSERT_NE(text, nullptr);
  const std::string xml(text, SizeofResource(image, manifest));
  EXPECT_THAT(xml, HasSubstr("requestedExecutionLevel"));
  // The program's own identity has the version resource's numbers.
  const std::string dotted =
      std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
      std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_THAT(xml, HasSubstr("name=\"Tolvar\" version=\"" + dotted + "\""));
  FreeLibrary(image);
}

}  // namespace
}  // namespace tolvar
