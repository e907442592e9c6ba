// The current user's folders.
//
//                  Windows                          POSIX
// LocalAppData     environment variable LocalAppData  LocalAppData, else $XDG_DATA_HOME,
//                                                     else profile/.local/share
// Profile          the account's profile folder       $HOME, else the account's home
//                  (GetUserProfileDirectoryW, never   from the password database
//                  an environment variable)
#pragma once

#include <filesystem>

#include "core/error.h"

namespace tolvar::platform {

Result<std::filesystem::path> LocalAppData();
Result<std::filesystem::path> ProfileFolder();

class UserFolders {
 public:
  virtual ~UserFolders() = default;
  virtual Result<std::filesystem::path> LocalAppData() const { return platform::LocalAppData(); }
  virtual Result<std::filesystem::path> Profile() const { return platform::ProfileFolder(); }
};

inline const UserFolders& SystemUserFolders() {
  static const UserFolders folders;
  return folders;
}

}  // namespace tolvar::platform
