// Installation and the removal of the old version.
#include <iostream>
#include <thread>

#include "core/log.h"
#include "install/files.h"
#include "install/installer.h"
#include "platform/tree.h"

namespace tolvar::install {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kServiceSwitch = "--name=service";

std::string_view ShortcutMessage(platform::ShortcutStep step) {
  switch (step) {
    case platform::ShortcutStep::kShellObject:
      return "Error creating Shell object:";
    case platform::ShortcutStep::kShellInterface:
      return "Error getting Shell interface:";
    case platform::ShortcutStep::kProfile:
      return "Error getting current user:";
    case platform::ShortcutStep::kCreate:
      return "Error creating shortcut:";
    case platform::ShortcutStep::kSave:
      break;
  }
  return "Error saving shortcut:";
}

}  // namespace

Installer::Installer(Locations& locations, const platform::UserFolders& folders, const platform::Processes& processes,
                     const platform::Shell& shell, OldVersionTimes times)
    : locations_(locations), folders_(folders), processes_(processes), shell_(shell), times_(times) {}

Result<> Installer::Install() {
  const Result<fs::path>& own = processes_.OwnPath();
  if (!own) return Fail(own.error());
  std::error_code ec;
  const fs::path source = fs::absolute(*own, ec);
  if (ec) return Fail("the absolute path of " + platform::PathText(*own) + ": " + ec.message());
  Result<fs::path> dir = locations_.InstallDir();
  if (!dir) return Fail(dir.error());
  const fs::path target = *dir / platform::ExecutableName("tolvar");
  // Emptying the folder would take the running program's own files first.
  if (Result<bool> same = PathEqual(source, target); same && *same) {
    return Fail("the program runs from its install folder " + platform::PathText(*dir) + " already");
  }

  // A link in the folder, planted by any program of the user, goes as a
  // link: an elevated copy installs too.
  if (Result<> removed = platform::RemoveTree(*dir); !removed) return removed;
  if (Result<fs::path> made = MakeFolder(*dir); !made) return Fail(made.error());
  // The copy keeps the source's permissions: executable on POSIX.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail("copy " + platform::PathText(source) + " to " + platform::PathText(target) + ": " + ec.message());

  // Without its marker the copy would take itself for not installed.
  if (Result<> marked = locations_.WriteMarker(); !marked) return marked;
  if (Result<> registered = Register(target); !registered) log::Error(registered.error().Text());
  return {};
}

Result<> Installer::WriteMarkerAndRegister() {
  Result<fs::path> dir = locations_.InstallDir();
  if (!dir) return Fail(dir.error());
  if (Result<> marked = locations_.WriteMarker(); !marked) return marked;
  return Register(*dir / platform::ExecutableName("tolvar"));
}

Result<> Installer::Register(const fs::path& target) {
  if (Result<> autostart = shell_.SetAutostart(folders_, target, kServiceSwitch); !autostart) return autostart;
  const auto shortcut = shell_.CreateShortcut(folders_, target);
  if (!shortcut) {
    std::cout << ShortcutMessage(shortcut.error().step) << ' ' << shortcut.error().error.Text() << std::endl;
    return Fail(shortcut.error().error);
  }
  return {};
}

Result<> Installer::UninstallOldVersion() {
  Result<bool> present = locations_.IsOldVersionInstall();
  if (!present) return Fail(present.error());
  if (!*present) {
    log::Info("Old version not install");
    return {};
  }
  shell_.RemoveShortcut(folders_);
  shell_.RemoveAutostart(folders_);
  Result<fs::path> dir = locations_.InstallDirOld();
  if (!dir) return Fail(dir.error());
  const std::string name = platform::ExecutableName("tolvar");
  const fs::path oldExe = *dir / name;

  // Only the old executable's processes are ended and waited for: the
  // running service and copies from elsewhere share its name.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start <= times_.wait) {
    const Result<std::vector<platform::RunningProcess>> running = processes_.List();
    if (!running) return Fail(running.error());
    bool blocked = false;
    for (const platform::RunningProcess& process : *running) {
      if (process.name != name) continue;
      const Result<fs::path> exe = processes_.Executable(process.pid);
      if (!exe) continue;
      if (const Result<bool> same = PathEqual(*exe, oldExe); !same || !*same) continue;
      (void)processes_.Terminate(process.pid);
      blocked = true;
    }
    if (!blocked) {
      (void)platform::RemoveTree(*dir);
      return {};
    }
    std::this_thread::sleep_for(times_.pass);
  }
  return Fail("timeout");
}

}  // namespace tolvar::install
