// What the game sessions ask of a game launcher's driver.
#pragma once

#include <string_view>

#include "core/error.h"

namespace tolvar::launcher {

class Driver {
 public:
  virtual ~Driver() = default;
  // Signs the launcher in to the account; returns once the sign-in is done.
  virtual Result<> Login(std::string_view name, std::string_view password) = 0;
  // Closes the launcher; failures are ignored.
  virtual void Kill() = 0;
};

}  // namespace tolvar::launcher
