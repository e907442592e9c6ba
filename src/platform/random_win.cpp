#include <windows.h>
#include <bcrypt.h>

#include "platform/random.h"
#include "platform/win32.h"

namespace tolvar::platform {

Result<std::string> RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                            static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return Fail(win32::StatusError("BCryptGenRandom", status));
  return bytes;
}

}  // namespace tolvar::platform
