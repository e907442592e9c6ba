// The free space of the volume that holds a folder, as an ordinary user
// may use it.
//
//                 Windows                                 POSIX (Linux)
// figure          GetDiskFreeSpaceExW's bytes available   statvfs: f_bavail × f_frsize, the
//                 to the caller (after the user's quota)  blocks left to unprivileged users
// the folder      any folder on the volume, also a        any path on the file system
//                 network share's
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.h"

namespace tolvar::platform {

class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  // Bytes free for this process's user on the volume of `folder`; an error
  // naming the folder when the system can't tell.
  virtual Result<std::uint64_t> Free(const std::filesystem::path& folder) const = 0;
};

const DiskSpace& SystemDiskSpace();

}  // namespace tolvar::platform
