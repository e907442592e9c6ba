// The machine's hardware description and its upload to the backend.
#pragma once

#include "core/config.h"
#include "core/error.h"

namespace tolvar::hardware {

class Hardware {
 public:
  explicit Hardware(const Config& config) : config_(config) {}

  // Posts the hardware description to the backend.
  Result<> Sync();

 private:
  [[maybe_unused]] const Config& config_;
};

}  // namespace tolvar::hardware
