// The version check: the backend lists the supported releases, newest first.
// Ours needs an update exactly when its code is no longer listed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "backend/api.h"
#include "core/config.h"
#include "core/error.h"
#include "install/cache.h"

namespace tolvar::install {

// The latest release the backend lists.
struct AppDesktop {
  std::int64_t code = 0;
  std::string name;
  bool support = false;  // never set
  std::int64_t date = 0;
  friend bool operator==(const AppDesktop&, const AppDesktop&) = default;

  // The backend's name for where it keeps these records.
  std::string_view TableName() const { return "app_desktop"; }
};

// What the version check answers (and keeps for an hour): the latest
// release and whether ours needs an update.
struct VersionStatus {
  AppDesktop app;
  bool needUpdate = false;
};

inline constexpr std::chrono::hours kCacheExpiry{1};
inline constexpr std::chrono::minutes kCacheJanitor{20};

class VersionCheck {
 public:
  // `ours` is the running version; `now` is the cache's clock.
  VersionCheck(const backend::Api& api, const tolvar::Version& ours,
               std::function<ExpiringCache::Clock::time_point()> now);

  // The backend's latest version and whether ours is no longer listed;
  // cached for an hour under "latestVersion". Failures are not cached.
  Result<VersionStatus> LatestVersion();

  ExpiringCache& Cache() { return cache_; }

 private:
  const backend::Api& api_;
  const tolvar::Version& ours_;
  ExpiringCache cache_;
};

}  // namespace tolvar::install
