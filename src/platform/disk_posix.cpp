#include <sys/statvfs.h>

#include <cerrno>

#include "platform/disk.h"
#include "platform/folders.h"

namespace tolvar::platform {
namespace {

class SystemDisk final : public DiskSpace {
 public:
  Result<std::uint64_t> Free(const std::filesystem::path& folder) const override {
    struct statvfs figures {};
    if (::statvfs(folder.c_str(), &figures) != 0) {
      return Fail("the free space of " + PathText(folder) + ": " + ErrnoText(errno));
    }
    return static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
  }
};

}  // namespace

const DiskSpace& SystemDiskSpace() {
  static const SystemDisk disk;
  return disk;
}

}  // namespace tolvar::platform
