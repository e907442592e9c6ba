#include "hardware/hardware.h"

#include "platform/md5.h"

namespace tolvar::hardware {

Result<std::string> Hardware::ID() const {
  const Result<std::string> id = machine_.Read();
  if (!id) return Fail(id.error());
  return platform::MD5(*id);
}

Result<> Hardware::Sync() { return Fail("the hardware inventory is not built yet"); }

}  // namespace tolvar::hardware
