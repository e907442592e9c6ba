// What the game sessions ask of a game launcher's driver.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/trust.h"

namespace tolvar::launcher {

class Driver {
 public:
  virtual ~Driver() = default;
  // Signs the launcher in to the account; returns once the sign-in is done.
  virtual Result<> Login(std::string_view name, std::string_view password) = 0;
  // Closes the launcher; failures are ignored.
  virtual void Kill() = 0;
};

// Whose signature a launcher's executable must carry before it receives a
// lent password: one of `names` (the settings' launcher: <name>: signers),
// as `signing` reads it.
struct Publishers {
  const platform::CodeSigning& signing;
  std::vector<std::string> names;

  Result<> Check(const std::filesystem::path& exe) const { return platform::CheckSigner(signing, exe, names); }
};

}  // namespace tolvar::launcher
