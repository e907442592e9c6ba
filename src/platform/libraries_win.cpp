#include <windows.h>

#include "platform/libraries.h"
#include "platform/win32.h"

namespace tolvar::platform {

Result<> LoadLibrariesFromSystemOnly() {
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return Fail(win32::LastError("limit the library search to System32", ::GetLastError()));
  }
  return {};
}

}  // namespace tolvar::platform
