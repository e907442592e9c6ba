// The install objects (locations, version check, installer, updater) wired
// as the program wires them, over the facilities a test gives; what a test
// leaves out is the system's own (processes, shell, download transport, disk, clock), the
// update's folder is the temporary folder, and the update's exit does nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "backend/api.h"
#include "core/config.h"
#include "install/installer.h"
#include "install/locations.h"
#include "install/update.h"
#include "install/version.h"
#include "platform/disk.h"
#include "platform/download.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "process/control.h"

namespace tolvar::test {

struct InstallInputs {
  const Config& config;
  const backend::Api& api;
  const platform::UserFolders& folders;
  const platform::Processes* processes = &platform::SystemProcesses();
  const platform::Shell* shell = &platform::SystemShell();
  std::function<install::ExpiringCache::Clock::time_point()> now = install::ExpiringCache::Clock::now;
  std::function<std::unique_ptr<platform::DownloadTransport>()> transport = [] {
    return platform::NewDownloadTransport(platform::TransferLimits{});
  };
  const platform::DiskSpace* disk = &platform::SystemDiskSpace();
  std::function<void()> exit = [] {};
  // Where the update is written, given the objects' locations.
  std::function<Result<std::filesystem::path>(install::Locations&)> updateFolder = [](install::Locations& locations) {
    return locations.TempDir();
  };
  std::chrono::milliseconds handOverPause = install::kHandOverPause;
  install::OldVersionTimes oldVersion = {};
};

struct InstallObjects {
  explicit InstallObjects(const InstallInputs& in)
      : control(in.config, embed, *in.processes),
        locations(in.folders, in.config.service.version),
        versions(in.api, in.config.service.version, in.now),
        installer(locations, in.folders, *in.processes, *in.shell, in.oldVersion),
        updater({.folder = [this, folder = in.updateFolder] { return folder(locations); },
                 .settings = in.config.update,
                 .control = control,
                 .processes = *in.processes,
                 .transport = in.transport,
                 .disk = *in.disk,
                 .exit = in.exit,
                 .handOverPause = in.handOverPause}) {}

  process::Embed embed;
  process::ProcessControl control;
  install::Locations locations;
  install::VersionCheck versions;
  install::Installer installer;
  install::Updater updater;
};

}  // namespace tolvar::test
