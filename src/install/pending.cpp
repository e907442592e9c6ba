// Installation, self-update and removal of the old version.
#include "install/service.h"

namespace tolvar::install {

Result<> ServiceObject::InstallStep2() { return Fail("the installation step is not built yet"); }

Result<> ServiceObject::Update(const AppDesktop&, ProgressSink*, int) {
  return Fail("the self-update is not built yet");
}

Result<> ServiceObject::UninstallOldVersion() { return Fail("the removal of the old version is not built yet"); }

}  // namespace tolvar::install
