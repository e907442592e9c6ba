// The machine's hardware as the system describes it, in five lists: the
// computer, the operating system, the processors, the video controllers and
// the installed memory.
//
//            Windows                               POSIX (Linux)
// system     WMI Win32_ComputerSystem: Manufac-    /sys/class/dmi/id sys_vendor and
//            turer, Model                          product_name, else the device
//                                                  tree's model
// os         Win32_OperatingSystem: Caption,       /etc/os-release (else /usr/lib/
//            Version, BuildNumber, OSArchitecture  os-release) and uname
// cpu        Win32_Processor: Name, NumberOf-      /proc/cpuinfo and /sys/devices/
//            Cores, NumberOfLogicalProcessors,     system/cpu, one entry per package
//            MaxClockSpeed (MHz)
// gpu        Win32_VideoController: Caption,       /sys/class/drm/card*/device: the
//            AdapterRAM (bytes)                    PCI ids database's name, the
//                                                  driver's VRAM size where it tells
// memory     the sum of Win32_PhysicalMemory.      SMBIOS memory devices where
//            Capacity over all rows                readable, else /proc/meminfo's
//                                                  total rounded up to a module size
//
// Windows reaches WMI through the scripting objects ("WbemScripting.
// SWbemLocator") driven by name; one session connects once and runs every
// query on that connection, inside COM's multithreaded apartment that the
// session enters on the calling thread.
//
// A fact that can't be had is empty or 0, never an error; a query fails only
// when its source can't be reached at all (WMI, or the whole of a Linux
// source).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace tolvar::platform {

struct HardwareSystem {
  std::string manufacturer;
  std::string model;
  friend bool operator==(const HardwareSystem&, const HardwareSystem&) = default;
};

struct HardwareOS {
  std::string name;
  std::string version;
  std::string buildNumber;
  std::string architecture;
  friend bool operator==(const HardwareOS&, const HardwareOS&) = default;
};

struct HardwareCPU {
  std::string name;
  std::uint64_t core = 0;
  std::uint64_t thread = 0;
  std::uint64_t speed = 0;  // the maximum clock, MHz
  friend bool operator==(const HardwareCPU&, const HardwareCPU&) = default;
};

struct HardwareGPUMemory {
  std::uint64_t size = 0;  // bytes
  friend bool operator==(const HardwareGPUMemory&, const HardwareGPUMemory&) = default;
};

struct HardwareGPU {
  std::string name;
  HardwareGPUMemory memory;
  friend bool operator==(const HardwareGPU&, const HardwareGPU&) = default;
};

struct HardwareMemory {
  std::uint64_t size = 0;  // bytes
  friend bool operator==(const HardwareMemory&, const HardwareMemory&) = default;
};

// One pass over the inventory, on the thread that opened it: the queries run
// one after another on that thread, and the session goes on it too.
class InventorySession {
 public:
  virtual ~InventorySession() = default;

  // Lists in the order the system numbers its rows; empty when it has none.
  virtual Result<std::vector<HardwareSystem>> System() = 0;
  virtual Result<std::vector<HardwareOS>> OS() = 0;
  virtual Result<std::vector<HardwareCPU>> CPU() = 0;
  virtual Result<std::vector<HardwareGPU>> GPU() = 0;
  // Always exactly one entry: the total of all modules, 0 without any.
  virtual Result<std::vector<HardwareMemory>> Memory() = 0;
};

// The facility as callers hold it; tests give sessions of their own.
class Inventory {
 public:
  virtual ~Inventory() = default;
  virtual std::unique_ptr<InventorySession> Open() const;
};

const Inventory& SystemInventory();

}  // namespace tolvar::platform
