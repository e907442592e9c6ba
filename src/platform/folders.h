// The current user's folders.
//
//                  Windows                          POSIX
// LocalAppData     environment variable LocalAppData  LocalAppData, else $XDG_DATA_HOME,
//                                                     else profile/.local/share
// Profile          the account's profile folder       $HOME, else the account's home
//                  (GetUserProfileDirectoryW, never   from the password database; run
//                  an environment variable)           as root by pkexec, the home of
//                                                     the user who ran pkexec
// TempBase         profile/AppData/Local              $XDG_CACHE_HOME, else profile/.cache;
//                                                     run as root by pkexec, root's own
//                                                     ($HOME/.cache as pkexec sets it), so
//                                                     that nothing of root's (its log,
//                                                     downloads) lands in the user's home
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::platform {

Result<std::filesystem::path> LocalAppData();
Result<std::filesystem::path> ProfileFolder();
// Built from the profile folder (see above for pkexec's root); TEMP and TMP
// play no part.
Result<std::filesystem::path> TempBase();

// The path as stored on disk: links followed, each element's letter case as
// the file system keeps it, Windows drive letters in upper case. An error
// when the path does not exist.
Result<std::filesystem::path> CanonicalPath(const std::filesystem::path& path);

// The path as UTF-8 text, for messages.
inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// "tolvar" → "tolvar.exe" on Windows, unchanged elsewhere.
std::string ExecutableName(std::string_view stem);

class UserFolders {
 public:
  virtual ~UserFolders() = default;
  virtual Result<std::filesystem::path> LocalAppData() const { return platform::LocalAppData(); }
  virtual Result<std::filesystem::path> Profile() const { return platform::ProfileFolder(); }
  virtual Result<std::filesystem::path> TempBase() const { return platform::TempBase(); }
};

inline const UserFolders& SystemUserFolders() {
  static const UserFolders folders;
  return folders;
}

}  // namespace tolvar::platform
