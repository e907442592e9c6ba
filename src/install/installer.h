// The installation and the removal of an earlier edition.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/error.h"
#include "install/locations.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace tolvar::install {

// How long the removal of the old version waits for its processes to end,
// and the pause between two looks at the process table.
inline constexpr std::chrono::seconds kOldVersionWait{10};
inline constexpr std::chrono::seconds kOldVersionPass{1};

struct OldVersionTimes {
  std::chrono::milliseconds wait = kOldVersionWait;
  std::chrono::milliseconds pass = kOldVersionPass;
};

class Installer {
 public:
  // `processes` gives the running executable and ends the old version's
  // processes; `shell` makes and removes the autostart entry and the
  // desktop shortcut.
  Installer(Locations& locations, const platform::UserFolders& folders, const platform::Processes& processes,
            const platform::Shell& shell, OldVersionTimes times = {});

  // Copies the running executable into the install folder (emptied first),
  // then writes the marker; registering the copy (as in
  // WriteMarkerAndRegister) is best effort, its failures logged.
  Result<> Install();
  // The installation's second step, run by a window instance given
  // --install: the marker, then the autostart entry and the desktop
  // shortcut of the installed executable. Shortcut failures are also
  // printed to standard output, one line each.
  Result<> WriteMarkerAndRegister();
  // Removes the desktop shortcut, the autostart entry, and, once no process
  // runs the old executable any more, the old install folder; "timeout" when
  // such a process still runs after the wait.
  Result<> UninstallOldVersion();

 private:
  // The autostart entry, then the desktop shortcut, of `target`.
  Result<> Register(const std::filesystem::path& target);

  Locations& locations_;
  const platform::UserFolders& folders_;
  const platform::Processes& processes_;
  const platform::Shell& shell_;
  const OldVersionTimes times_;
};

}  // namespace tolvar::install
