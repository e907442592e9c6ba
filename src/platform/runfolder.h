// The folder for programs that an elevated copy starts (the update executor
// with its resource, the login helper): one that only administrators / root
// can write, so that no process of the user can change a program between
// the moment it is written and the moment it starts. A copy without those
// rights writes its programs to the user's temporary folder instead; app/
// chooses.
//
//                 Windows                                 POSIX (Linux)
// where           %ProgramData%\Tolvar\run, ProgramData   /var/lib/tolvar/run (/run is mounted
//                 from SHGetKnownFolderPath               noexec on common distributions; the
//                 (FOLDERID_ProgramData)                  update's resource may be large)
// made            the folder and its parent, when         each missing folder with mkdirat, 0700
//                 missing, with a protected DACL: SYSTEM
//                 and Administrators full control,
//                 inherited by what they hold; owner
//                 Administrators
// checked, at     the folder and its parent (which could  each component from / opened with
// every use       otherwise move it away): no reparse     O_NOFOLLOW | O_DIRECTORY from the one
//                 point (junction, link); owner SYSTEM    before it: a real folder, owned by
//                 or Administrators, and no other SID     root, not writable by group or others
//                 allowed to write, append, delete,
//                 change permissions or take ownership
//
// A folder that fails the check is not used: the error names what was wrong,
// and there is no fallback to a folder the user can write.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace tolvar::platform {

// Where the system's run folder lies; nothing is made or checked.
Result<std::filesystem::path> RunFolderPath();

// Makes what is missing of `folder` as the table says, then checks it; an
// error naming the folder and what is wrong with it.
Result<> PrepareRunFolder(const std::filesystem::path& folder);

// The facility as callers hold it; tests replace it.
class RunFolder {
 public:
  virtual ~RunFolder() = default;
  // The system's run folder, made when missing and checked on every call.
  virtual Result<std::filesystem::path> Prepare() const {
    Result<std::filesystem::path> folder = RunFolderPath();
    if (!folder) return folder;
    if (Result<> ready = PrepareRunFolder(*folder); !ready) return Fail(ready.error());
    return folder;
  }
};

inline const RunFolder& SystemRunFolder() {
  static const RunFolder folder;
  return folder;
}

}  // namespace tolvar::platform
