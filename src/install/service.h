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
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "backend/api.h"
#include "core/config.h"
#include "core/error.h"
#include "core/log.h"
#include "install/cache.h"
#include "platform/download.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "process/probe.h"
#include "process/ps.h"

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

  // The backend's name for where it keeps these records.
  std::string_view TableName() const { return "app_desktop"; }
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

// The update's pause between its last download and the hand-over.
inline constexpr std::chrono::seconds kHandOverPause{2};
// How long the removal of the old version waits for its processes to end,
// and the pause between two looks at the process table.
inline constexpr std::chrono::seconds kOldVersionWait{10};
inline constexpr std::chrono::seconds kOldVersionPass{1};

inline constexpr std::chrono::hours kCacheExpiry{1};
inline constexpr std::chrono::minutes kCacheJanitor{20};

// What the installation, the update and the removal of the old version act
// on; the system's facilities unless a test says otherwise.
struct Tools {
  const process::Ps* ps = nullptr;  // closes and starts the update executor; needed by Update
  const platform::Processes* processes = &platform::SystemProcesses();
  const platform::Shell* shell = &platform::SystemShell();
  std::function<std::unique_ptr<platform::Downloader>()> downloader = platform::NewDownloader;
  // Ends the process once the update executor runs.
  std::function<void()> exit = [] { log::Exit(0); };
  std::chrono::milliseconds handOverPause = kHandOverPause;
  std::chrono::milliseconds oldVersionWait = kOldVersionWait;
  std::chrono::milliseconds oldVersionPass = kOldVersionPass;
};

class ServiceObject {
 public:
  // `now` is the cache's clock.
  ServiceObject(const Config& config, const backend::Api& api, const process::Probes& probes,
                const platform::UserFolders& folders, bool adminMode,
                std::function<ExpiringCache::Clock::time_point()> now = ExpiringCache::Clock::now, Tools tools = {});
  ~ServiceObject();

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

  // Copies the running executable into the install folder (emptied first),
  // then runs InstallStep2, whose failures are logged, not returned.
  Result<> Install();
  // The marker, then (best effort, failures logged) the autostart entry and
  // the desktop shortcut of the installed executable. Shortcut failures are
  // also printed to standard output, one line each.
  Result<> InstallStep2();
  // Downloads the update executor and the update resource into the temporary
  // folder with their signatures, checks both, and starts the hand-over: after
  // a pause, a thread of its own starts the executor with the argument that
  // `from` chooses and ends the process. Progress goes to `progress`, if any.
  Result<> Update(const AppDesktop& latest, ProgressSink* progress, int from);
  Result<std::filesystem::path> InstallDirOld() const;
  Result<bool> IsOldVersionInstall() const;
  // Removes the desktop shortcut, the autostart entry, and, once no process
  // runs the old executable any more, the old install folder; "timeout" when
  // such a process still runs after kOldVersionWait.
  Result<> UninstallOldVersion();

 private:
  // base()/Tolvar, made with missing parents on first use and remembered
  // under `key`; a failure is not remembered.
  // Fetches the signature of the file downloaded from `url` (at url + ".sig")
  // and checks the file against it; the signature.
  Result<std::string> CheckSignature(platform::Downloader& client, const std::filesystem::path& file,
                                     std::string_view url);
  // Starts the checked executor with the argument `from` chooses.
  Result<> HandOver(const std::filesystem::path& executor, std::string_view signature, int from) const;
  // The autostart entry, then the desktop shortcut, of `target`.
  Result<> Register(const std::filesystem::path& target);
  Result<std::filesystem::path> ProductFolder(std::string_view key,
                                              Result<std::filesystem::path> (platform::UserFolders::*base)() const);

  const Config& config_;
  const backend::Api& api_;
  const process::Probes& probes_;
  const platform::UserFolders& folders_;
  const bool adminMode_;
  const Tools tools_;
  ExpiringCache cache_;
  std::mutex updateMu_;   // held by a running update
  std::thread handOver_;  // the update's, once started
};

// A service object with an empty cache, holding the first answer of
// ServiceAdminMode, whose update pauses `handOverPause` before the hand-over.
std::unique_ptr<ServiceObject> NewService(const Config& config, const backend::Api& api, const process::Probes& probes,
                                          const platform::UserFolders& folders, const process::Ps& ps,
                                          std::chrono::milliseconds handOverPause = kHandOverPause);

// Both paths resolved on disk (links followed, letter case as stored), then
// cleaned, compared byte for byte. An error when either can't be resolved.
Result<bool> PathEqual(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tolvar::install
