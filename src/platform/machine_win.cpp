#include <windows.h>

#include "platform/machine.h"
#include "platform/win32.h"

namespace tolvar::platform {

Result<std::string> MachineId() {
  const Result<win32::RegistryKey> key =
      win32::RegistryKey::Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", KEY_READ | KEY_WOW64_64KEY);
  if (!key) return Fail(key.error());
  const Result<std::wstring> guid = key->String(L"MachineGuid");
  if (!guid) return Fail(guid.error());
  return win32::Narrow(*guid);
}

}  // namespace tolvar::platform
