#include <windows.h>

#include <string>

#include "core/log.h"
#include "platform/admin.h"
#include "platform/win32.h"

namespace tolvar::platform {

Result<bool> IsUserAnAdmin() {
  // From the system folder only: never a Shell32.dll planted beside the
  // program or on the search path.
  const HMODULE shell32 = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shell32 == nullptr) log::Fatal(win32::LastError("load Shell32.dll", ::GetLastError()).Text());

  using Fn = BOOL(WINAPI*)();
  const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(shell32, "IsUserAnAdmin")));
  if (fn == nullptr) {
    const DWORD code = ::GetLastError();
    ::FreeLibrary(shell32);
    log::Fatal(win32::LastError("find IsUserAnAdmin in Shell32.dll", code).Text());
  }
  ::SetLastError(0);
  const BOOL admin = fn();
  const DWORD code = ::GetLastError();
  ::FreeLibrary(shell32);
  if (code != 0) return Fail("IsUserAnAdmin returns error code " + std::to_string(code));
  return admin != FALSE;
}

}  // namespace tolvar::platform
