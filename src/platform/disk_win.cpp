#include <windows.h>

#include "platform/disk.h"
#include "platform/folders.h"
#include "platform/win32.h"

namespace tolvar::platform {
namespace {

class SystemDisk final : public DiskSpace {
 public:
  Result<std::uint64_t> Free(const std::filesystem::path& folder) const override {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
      return Fail(win32::LastError("the free space of " + PathText(folder), ::GetLastError()));
    }
    return static_cast<std::uint64_t>(available.QuadPart);
  }
};

}  // namespace

const DiskSpace& SystemDiskSpace() {
  static const SystemDisk disk;
  return disk;
}

}  // namespace tolvar::platform
