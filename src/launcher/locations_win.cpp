#include <windows.h>

#include "launcher/locations.h"
#include "platform/win32.h"

namespace tolvar::launcher {
namespace {

namespace win32 = platform::win32;

// The string value `name` of the key, followed by `file`.
Result<std::filesystem::path> StoredFolder(HKEY root, const wchar_t* key, const wchar_t* name, const wchar_t* file) {
  const Result<win32::RegistryKey> opened = win32::RegistryKey::Open(root, key, KEY_READ);
  if (!opened) return Fail(opened.error());
  const Result<std::wstring> folder = opened->String(name);
  if (!folder) return Fail(folder.error());
  return std::filesystem::path(*folder + file);
}

constexpr std::string_view kSteamProcesses[] = {"steam.exe", "steamservice.exe", "steamwebhelper.exe"};

}  // namespace

Result<std::filesystem::path> SteamExecutable(const platform::UserFolders&) {
  return StoredFolder(HKEY_CURRENT_USER, L"SOFTWARE\\Valve\\Steam", L"SteamPath", L"\\steam.exe");
}

std::span<const std::string_view> SteamProcessNames() { return kSteamProcesses; }

Result<std::filesystem::path> RockstarExecutable() {
  return StoredFolder(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Rockstar Games\\Launcher", L"InstallFolder",
                      L"\\Launcher.exe");
}

}  // namespace tolvar::launcher
