#include <sys/utsname.h>

#include "platform/inventory.h"
#include "platform/inventory_linux.h"

namespace tolvar::platform {

std::unique_ptr<InventorySession> Inventory::Open() const {
  LinuxSources sources;
  struct utsname names {};
  if (::uname(&names) == 0) {
    sources.kernelRelease = names.release;
    sources.machine = names.machine;
  }
  return LinuxInventory(std::move(sources));
}

const Inventory& SystemInventory() {
  static const Inventory inventory;
  return inventory;
}

}  // namespace tolvar::platform
