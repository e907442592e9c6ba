// The inventory on Linux: the parsers of what the kernel and the
// distribution describe, each a pure function of captured text or bytes, and
// a session that reads their files under a root folder ("/" for the machine
// itself, a folder of captured files in tests).
//
// Every file is read whole and afresh on each query; a file that is missing
// or can't be read counts as empty. POSIX builds only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inventory.h"

namespace tolvar::platform {

// A sysfs attribute or a device tree property without what ends it: trailing
// blanks, line ends and NUL bytes.
std::string SysfsValue(std::string_view text);

// The variables of an os-release file (KEY=value lines, the value a shell
// word: quoted in "" with the escapes \" \\ \$ \`, or in '' without escapes,
// or bare with \ quoting the next character). Comments, blank lines and
// lines that assign nothing are skipped; a later assignment wins.
std::map<std::string, std::string> ParseOSRelease(std::string_view text);

// Name: PRETTY_NAME, else NAME, else "Linux". Version: VERSION_ID, else
// VERSION. The build number and architecture are uname's release and
// machine.
HardwareOS OSFromRelease(std::string_view osRelease, std::string kernelRelease, std::string machine);

// One logical CPU as /sys/devices/system/cpu/cpuN describes it.
struct SysfsCPU {
  std::uint64_t number = 0;             // N
  std::optional<std::int64_t> package;  // topology/physical_package_id
  std::string core;                     // topology/core_cpus_list, else thread_siblings_list: one text per core
  std::uint64_t maxKHz = 0;             // cpufreq/cpuinfo_max_freq, 0 when not told
  friend bool operator==(const SysfsCPU&, const SysfsCPU&) = default;
};

// The processors, one per physical package in package order, from the text
// of /proc/cpuinfo and the logical CPUs of sysfs (empty when it has none).
// Sysfs says which CPUs there are, their packages and cores; /proc/cpuinfo's
// "physical id" and "core id" stand in where sysfs is silent, and its
// "processor" entries are the CPUs when sysfs has none.
std::vector<HardwareCPU> ProcessorsFrom(std::string_view cpuinfo, std::span<const SysfsCPU> cpus);

// The name of a core designed by ARM Ltd (implementer 0x41), such as
// "ARM Cortex-A72" for part 0xd08; empty for other implementers and parts.
std::string ArmCoreName(std::uint64_t implementer, std::uint64_t part);

// The number in a sysfs PCI id file ("0x10de\n").
std::optional<std::uint16_t> ParsePciId(std::string_view text);

// A PCI device's name from the text of the PCI ids database: the vendor's
// name and the device's ("NVIDIA Corporation GA104 [GeForce RTX 3070]"), the
// vendor's alone when the device is not listed, else the ids as "10de:2484".
std::string PciDeviceName(std::string_view pciIds, std::uint16_t vendor, std::uint16_t device);

// The size in bytes of one SMBIOS memory device (structure type 17) from
// its raw bytes; 0 for an empty slot, an unknown size, or bytes that are
// not such a structure.
std::uint64_t SmbiosMemoryDeviceSize(std::span<const std::uint8_t> raw);

// MemTotal of /proc/meminfo, in KiB.
std::optional<std::uint64_t> MemTotalKiB(std::string_view meminfo);

// The installed memory in bytes that a MemTotal stands for: the smallest
// 2^k or 3·2^k MiB that is at least as large.
std::uint64_t FittedMemorySize(std::uint64_t memTotalKiB);

struct LinuxSources {
  std::filesystem::path root = "/";
  std::string kernelRelease;  // uname -r
  std::string machine;        // uname -m
};

std::unique_ptr<InventorySession> LinuxInventory(LinuxSources sources);

}  // namespace tolvar::platform
