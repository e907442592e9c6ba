// The program's place in the user's desktop session: the entry that starts
// its service at log-on, and the shortcut on the desktop.
//
//            Windows                               POSIX (Linux)
// autostart  REG_SZ "Tolvar" of HKEY_CURRENT_USER\   Tolvar.desktop in $XDG_CONFIG_HOME/
//            SOFTWARE\Microsoft\Windows\             autostart, else profile/.config/
//            CurrentVersion\Run (opened with        autostart (the folder made when
//            KEY_ALL_ACCESS): "<exe>" <args>        missing): Exec="<exe>" <args>
// shortcut   profile\Desktop\Tolvar.lnk through     profile/Desktop/Tolvar.desktop, a
//            COM "WScript.Shell" (CreateShortcut,   launcher without arguments, made
//            TargetPath, Save); no arguments,       executable; the Desktop folder is
//            working folder or icon                 never made
//
// The Linux files are Desktop Entry files whose Exec line quotes the path by
// that format's rules.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/folders.h"

namespace tolvar::platform {

// The steps of making the shortcut, in order, for a caller that reports
// which one failed.
enum class ShortcutStep { kShellObject, kShellInterface, kProfile, kCreate, kSave };

struct ShortcutFailure {
  ShortcutStep step;
  Error error;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Starts `exe` with `arguments` (one text, as it follows the quoted path)
  // at log-on, replacing an entry of the same name.
  virtual Result<> SetAutostart(const UserFolders& folders, const std::filesystem::path& exe,
                                std::string_view arguments) const;
  // Best effort: removes the entry, whoever wrote it.
  virtual void RemoveAutostart(const UserFolders& folders) const;

  // A shortcut to `target` on the desktop of the profile that `folders`
  // names, replacing one of the same name. Windows: COM on the calling
  // thread, apartment-threaded, for the length of the call.
  virtual std::expected<void, ShortcutFailure> CreateShortcut(const UserFolders& folders,
                                                              const std::filesystem::path& target) const;
  // Best effort; nothing when the profile can't be had.
  virtual void RemoveShortcut(const UserFolders& folders) const;
};

const Shell& SystemShell();

#ifndef _WIN32
// The Desktop Entry text of a launcher of `exe` with `arguments` appended to
// its Exec line as they are (already in Exec syntax).
std::string DesktopEntry(const std::filesystem::path& exe, std::string_view arguments);
// One Exec argument: quoted, with the format's escapes.
std::string DesktopExecArgument(std::string_view argument);
#endif

}  // namespace tolvar::platform
