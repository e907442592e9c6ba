#include <unistd.h>

#include "platform/admin.h"

namespace tolvar::platform {

Result<bool> IsUserAnAdmin() { return ::geteuid() == 0; }

}  // namespace tolvar::platform
