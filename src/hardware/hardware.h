// The machine's identity and hardware description, and the description's
// upload to the backend.
#pragma once

#include <string>

#include "core/config.h"
#include "core/error.h"
#include "platform/machine.h"

namespace tolvar::hardware {

class Hardware {
 public:
  explicit Hardware(const Config& config, const platform::MachineIdReader& machine = platform::SystemMachineIdReader())
      : config_(config), machine_(machine) {}

  // The hardware ID: the MD5 of the machine identifier as stored, in 32
  // lower-case hexadecimal digits; the identifier is read afresh each time.
  // The reader's error when there is no identifier.
  Result<std::string> ID() const;

  // Posts the hardware description to the backend.
  Result<> Sync();

 private:
  [[maybe_unused]] const Config& config_;
  const platform::MachineIdReader& machine_;
};

}  // namespace tolvar::hardware
