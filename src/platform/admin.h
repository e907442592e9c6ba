// Whether this process runs with administrator rights. Windows: Shell32's
// IsUserAnAdmin, loaded from the system folder only (true only for an
// elevated token under user account control). POSIX: effective user id 0.
#pragma once

#include "core/error.h"

namespace tolvar::platform {

// Asks the system each time. Windows: the error "IsUserAnAdmin returns error
// code N" when the call leaves a thread error code; a Shell32 that cannot be
// loaded is fatal.
Result<bool> IsUserAnAdmin();

class AdminCheck {
 public:
  virtual ~AdminCheck() = default;
  virtual Result<bool> IsUserAnAdmin() const { return platform::IsUserAnAdmin(); }
};

inline const AdminCheck& SystemAdminCheck() {
  static const AdminCheck check;
  return check;
}

}  // namespace tolvar::platform
