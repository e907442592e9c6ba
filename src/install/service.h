// The service object: where the program lives on this machine, whether it is
// installed there, and which version the backend still supports.
//
//   install folder   LocalAppData\Tolvar                 created on first use
//   temporary folder TempBase\Tolvar                     created on first use
//   web view data    temporary folder\Webview            not created here
//   marker           install folder\tolvar.json          {"version":{"name":…,"code":…}}
//
// An installation is an install folder holding both the program's executable
// and a marker that can be read and decoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/api.h"
#include "core/config.h"
#include "core/error.h"
#include "install/cache.h"
#include "platform/folders.h"
#include "process/probe.h"

namespace tolvar::install {

// The install marker.
struct Service {
  tolvar::Version Version;
};

// The latest release the backend lists.
struct AppDesktop {
  std::int64_t Code = 0;
  std::string Name;
  bool Support = false;  // never set
  std::int64_t Date = 0;
  friend bool operator==(const AppDesktop&, const AppDesktop&) = default;
};

// What the version check keeps under "latestVersion".
struct cacheStruct {
  AppDesktop App;
  bool NeedUpdate = false;
};

struct InstallState {
  bool installed = false;
  std::optional<Service> service;  // the marker, when installed
};

// Where update progress goes (a WebSocket connection of the local service).
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Write(std::string_view message) = 0;
};

// Who asks for an update, which decides the update executor's argument.
inline constexpr int kUpdateFromService = 1;  // "--open-service=true"
inline constexpr int kUpdateFromStartup = 2;  // one empty argument, as any value but 1

inline constexpr std::chrono::hours kCacheExpiry{1};
inline constexpr std::chrono::minutes kCacheJanitor{20};

class ServiceObject {
 public:
  // `now` is the cache's clock.
  ServiceObject(const Config& config, const backend::Api& api, const process::Probes& probes,
                const platform::UserFolders& folders, bool adminMode,
                std::function<ExpiringCache::Clock::time_point()> now = ExpiringCache::Clock::now);

  bool AdminMode() const { return adminMode_; }
  ExpiringCache& Cache() { return cache_; }

  // True when this process runs without administrator rights.
  bool Need2ndService() const;
  // True unless "config" is known to be missing from the working folder.
  bool IsDev() const;

  Result<std::filesystem::path> InstallDir();
  Result<std::filesystem::path> TempDir();
  // Empty when the temporary folder can't be had.
  std::filesystem::path WebviewUserDataDir();
  // An error only when the install folder can't be had; a missing or
  // unreadable piece is "not installed" (unreadable markers are logged).
  Result<InstallState> IsInstall();
  Result<> InstallWriteJSON();
  Result<std::filesystem::path> DocumentFolder() const;

  // The backend's latest version and whether ours is no longer listed;
  // cached for an hour under "latestVersion".
  Result<cacheStruct> LatestVersion();

  // Installation, update and removal of the old version.
  Result<> InstallStep2();
  Result<> Update(const AppDesktop& latest, ProgressSink* progress, int from);
  Result<> UninstallOldVersion();

 private:
  // base()/Tolvar, made with missing parents on first use and remembered
  // under `key`; a failure is not remembered.
  Result<std::filesystem::path> ProductFolder(std::string_view key,
                                              Result<std::filesystem::path> (platform::UserFolders::*base)() const);

  const Config& config_;
  const backend::Api& api_;
  const process::Probes& probes_;
  const platform::UserFolders& folders_;
  const bool adminMode_;
  ExpiringCache cache_;
};

// A service object with an empty cache, holding the first answer of
// ServiceAdminMode.
std::unique_ptr<ServiceObject> NewService(const Config& config, const backend::Api& api, const process::Probes& probes,
                                          const platform::UserFolders& folders);

// Both paths resolved on disk (links followed, letter case as stored), then
// cleaned, compared byte for byte. An error when either can't be resolved.
Result<bool> PathEqual(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tolvar::install
