// The machine's identifier, as the system stores it.
//
//   Windows  the value "MachineGuid" of the key
//            HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography, read from
//            the 64-bit view of the registry (KEY_WOW64_64KEY), as stored
//   POSIX    the first line of /etc/machine-id, else of
//            /var/lib/dbus/machine-id, without its line end; an empty line
//            counts as missing
#pragma once

#include <string>

#include "core/error.h"

namespace tolvar::platform {

// Read afresh on every call.
Result<std::string> MachineId();

// The facility as callers hold it; tests give identifiers of their own.
class MachineIdReader {
 public:
  virtual ~MachineIdReader() = default;
  virtual Result<std::string> Read() const { return MachineId(); }
};

inline const MachineIdReader& SystemMachineIdReader() {
  static const MachineIdReader reader;
  return reader;
}

}  // namespace tolvar::platform
