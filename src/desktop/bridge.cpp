#include "desktop/bridge.h"

#include "core/encoding.h"
#include "platform/random.h"

namespace tolvar::desktop {

Result<std::string> NewToken() {
  Result<std::string> bytes = platform::RandomBytes(32);
  if (!bytes) return Fail(Wrap("no random bytes for the page's token", bytes.error()));
  return EncodeHex(*bytes);
}

}  // namespace tolvar::desktop
