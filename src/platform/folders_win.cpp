#include <windows.h>
#include <userenv.h>

#include <cwctype>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/win32.h"

namespace tolvar::platform {

Result<std::filesystem::path> LocalAppData() {
  const std::optional<std::wstring> value = win32::Environment(L"LocalAppData");
  if (!value || value->empty()) return Fail("environment variable LocalAppData is not set");
  return std::filesystem::path(*value);
}

Result<std::filesystem::path> ProfileFolder() {
  win32::OwnedHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    return Fail(win32::LastError("open the process token", ::GetLastError()));
  }
  DWORD size = 0;
  ::GetUserProfileDirectoryW(token.get(), nullptr, &size);
  std::wstring dir(size, L'\0');
  if (size == 0 || !::GetUserProfileDirectoryW(token.get(), dir.data(), &size)) {
    return Fail(win32::LastError("get the user's profile folder", ::GetLastError()));
  }
  dir.resize(dir.find(L'\0'));
  return std::filesystem::path(dir);
}

Result<std::filesystem::path> TempBase() {
  Result<std::filesystem::path> profile = ProfileFolder();
  if (!profile) return profile;
  return *profile / "AppData" / "Local" / "Temp";
}

Result<std::filesystem::path> CanonicalPath(const std::filesystem::path& path) {
  const win32::OwnedHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return Fail(win32::LastError("open " + win32::Narrow(path.native()), ::GetLastError()));
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(file.get(), out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  if (n >= out.size()) {
    out.resize(n);
    n = ::GetFinalPathNameByHandleW(file.get(), out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= out.size()) {
    return Fail(win32::LastError("resolve " + win32::Narrow(path.native()), ::GetLastError()));
  }
  out.resize(n);
  // \\?\C:\dir → C:\dir; \\?\UNC\server\share → \\server\share.
  if (out.starts_with(L"\\\\?\\UNC\\")) {
    out = L"\\\\" + out.substr(8);
  } else if (out.starts_with(L"\\\\?\\")) {
    out.erase(0, 4);
  }
  if (out.size() >= 2 && out[1] == L':') out[0] = static_cast<wchar_t>(::towupper(out[0]));
  return std::filesystem::path(out);
}

std::string ExecutableName(std::string_view stem) { return std::string(stem) + ".exe"; }

}  // namespace tolvar::platform
