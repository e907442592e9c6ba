// What the window instance shows of the installation: the install state, the
// version check and the web view's folders, as one view over the install
// locations and the version check. Only desktop::Window takes it; the
// window's own narrow inputs replace it.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "install/locations.h"
#include "install/version.h"

namespace tolvar::install {

class ServiceObject {
 public:
  ServiceObject(Locations& locations, VersionCheck& versions) : locations_(locations), versions_(versions) {}

  Result<InstallState> IsInstall() { return locations_.IsInstall(); }
  Result<VersionStatus> LatestVersion() { return versions_.LatestVersion(); }
  Result<std::filesystem::path> TempDir() { return locations_.TempDir(); }
  std::filesystem::path WebviewUserDataDir() { return locations_.WebviewUserDataDir(); }

 private:
  Locations& locations_;
  VersionCheck& versions_;
};

// The window's name for VersionStatus.
using cacheStruct = VersionStatus;

}  // namespace tolvar::install
