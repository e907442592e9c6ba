#include <windows.h>
#include <userenv.h>

#include <vector>

#include "platform/folders.h"
#include "platform/win32.h"

namespace tolvar::platform {

Result<std::filesystem::path> LocalAppData() {
  const DWORD n = ::GetEnvironmentVariableW(L"LocalAppData", nullptr, 0);
  if (n <= 1) return Fail("environment variable LocalAppData is not set");
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(L"LocalAppData", value.data(), n));
  return std::filesystem::path(value);
}

Result<std::filesystem::path> ProfileFolder() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Fail(win32::LastError("open the process token", ::GetLastError()));
  }
  DWORD size = 0;
  ::GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring dir(size, L'\0');
  const BOOL ok = size > 0 && ::GetUserProfileDirectoryW(token, dir.data(), &size);
  const DWORD code = ::GetLastError();
  ::CloseHandle(token);
  if (!ok) return Fail(win32::LastError("get the user's profile folder", code));
  dir.resize(dir.find(L'\0'));
  return std::filesystem::path(dir);
}

}  // namespace tolvar::platform
