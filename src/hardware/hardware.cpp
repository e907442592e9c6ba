#include "hardware/hardware.h"

namespace tolvar::hardware {

Result<> Hardware::Sync() { return Fail("the hardware inventory is not built yet"); }

}  // namespace tolvar::hardware
