#include "platform/libraries.h"

namespace tolvar::platform {

Result<> LoadLibrariesFromSystemOnly() { return {}; }

}  // namespace tolvar::platform
