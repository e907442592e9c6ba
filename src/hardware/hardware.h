// The machine's identity and hardware description, and the description's
// upload to the backend.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/api.h"
#include "core/error.h"
#include "platform/inventory.h"
#include "platform/machine.h"

namespace tolvar::hardware {

// What the backend may tell of a machine; this program never fills it.
struct HardwareConfig {
  bool destroy = false;
  bool ban = false;
};

// The description that is sent. A list is absent when its query failed.
struct Hardware {
  std::string id;  // travels in the request path, never in the body
  std::optional<std::vector<platform::HardwareSystem>> system;
  std::optional<std::vector<platform::HardwareOS>> os;
  std::optional<std::vector<platform::HardwareCPU>> cpu;
  std::optional<std::vector<platform::HardwareGPU>> gpu;
  std::optional<std::vector<platform::HardwareMemory>> memory;
  std::optional<HardwareConfig> config;

  // The backend's name for where it keeps these records.
  std::string_view TableName() const { return "hardware"; }
};

// The body: exactly "system", "os", "cpu", "gpu", "memory" and "config", in
// that order. A failed query's list is null, and so is an empty one but the
// memory list, which always holds its total.
nlohmann::ordered_json Encode(const Hardware& hardware);

class HardwareObject {
 public:
  HardwareObject(const backend::Api& api, const platform::MachineIdReader& machine,
                 const platform::Inventory& inventory)
      : api_(api), machine_(machine), inventory_(inventory) {}

  // The hardware ID: the MD5 of the machine identifier as stored, in 32
  // lower-case hexadecimal digits; the identifier is read afresh each time.
  // The reader's error when there is no identifier.
  Result<std::string> ID() const;

  // The description, gathered by the first call that finds the ID and kept
  // from then on, even with lists whose query failed. Logs the ID and each
  // list as it comes. Not to be called from two threads at once.
  Result<Hardware> Specs();

  // Posts the description to the backend under the hardware ID; a reply
  // whose envelope holds a non-zero error number is "sync hardware failed".
  Result<> Sync();

 private:
  const backend::Api& api_;
  const platform::MachineIdReader& machine_;
  const platform::Inventory& inventory_;
  std::optional<Hardware> spec_;
};

}  // namespace tolvar::hardware
