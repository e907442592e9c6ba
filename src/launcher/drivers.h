// The game launcher drivers of an elevated service instance.
#pragma once

#include "process/ps.h"

namespace tolvar::launcher {

class Steam {
 public:
  // Closes Steam.
  void Kill();
};

class Rockstar {
 public:
  explicit Rockstar(const process::Embed& embed) : embed_(embed) {}
  // Closes the Rockstar Games Launcher.
  void Kill();

 private:
  [[maybe_unused]] const process::Embed& embed_;
};

}  // namespace tolvar::launcher
