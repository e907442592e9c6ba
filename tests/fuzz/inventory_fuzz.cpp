// The Linux inventory's parsers on any bytes; the first byte picks one (its
// value modulo 6, so that '0'…'5' start readable seeds), the rest is its
// input:
//   0  os-release: written out again with every value in double quotes, the
//      variables read back are the same
//   1  /proc/cpuinfo, up to a NUL byte; after it, sysfs CPUs of 4 bytes each
//      (number; package: 0 none, else the byte less 2; core: 0 none; clock
//      in 100 MHz): each CPU is counted once, no package has more cores
//      than threads
//   2  the PCI ids database after a vendor and a device id (2 bytes each,
//      big-endian): one line of name, the ids when the vendor is not there;
//      a sysfs id file's number reads back from its own form
//   3  an SMBIOS memory device: a whole number of KiB, at most the largest
//      Extended Size
//   4  /proc/meminfo: the fitted total is the smallest 2^k or 3·2^k MiB at
//      least as large as MemTotal
//   5  a sysfs value: the input less trailing blanks, line ends and NULs
#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fuzz.h"
#include "platform/inventory_linux.h"

namespace {

using namespace tolvar::platform;

void OSRelease(std::string_view text) {
  const std::map<std::string, std::string> variables = ParseOSRelease(text);
  std::string written;
  for (const auto& [key, value] : variables) {
    FUZZ_CHECK(!key.empty() && key.find_first_of("=\n\"' \t") == std::string::npos);
    FUZZ_CHECK(value.find('\n') == std::string::npos);
    written += key + "=\"";
    for (const char c : value) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') written += '\\';
      written += c;
    }
    written += "\"\n";
  }
  FUZZ_CHECK(ParseOSRelease(written) == variables);
  FUZZ_CHECK(!OSFromRelease(text, "r", "m").name.empty());
}

void Cpuinfo(std::string_view input) {
  const std::size_t nul = std::min(input.find('\0'), input.size());
  const std::string_view text = input.substr(0, nul);
  std::vector<SysfsCPU> sysfs;
  for (std::size_t at = nul + 1; at + 4 <= input.size(); at += 4) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(input[at + i]); };
    sysfs.push_back({.number = byte(0),
                     .package = byte(1) == 0 ? std::nullopt : std::optional<std::int64_t>(byte(1) - 2),
                     .core = byte(2) == 0 ? std::string() : std::string(1, static_cast<char>(byte(2))),
                     .maxKHz = byte(3) * std::uint64_t{100000}});
  }
  for (const bool withSysfs : {false, true}) {
    const std::vector<HardwareCPU> cpus = ProcessorsFrom(text, withSysfs ? sysfs : std::vector<SysfsCPU>());
    std::uint64_t threads = 0;
    for (const HardwareCPU& cpu : cpus) {
      FUZZ_CHECK(cpu.core >= 1 && cpu.core <= cpu.thread);
      threads += cpu.thread;
    }
    if (withSysfs && !sysfs.empty()) {
      FUZZ_CHECK(threads == sysfs.size());
    } else {
      // Every CPU of cpuinfo starts a line of its own.
      FUZZ_CHECK(threads <= static_cast<std::uint64_t>(std::ranges::count(text, '\n')) + 1);
    }
  }
}

std::string Hex4(std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

void PciIds(std::string_view input) {
  if (input.size() < 4) return;
  const auto id = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(input[at]) << 8 |
                                      static_cast<std::uint8_t>(input[at + 1]));
  };
  const std::uint16_t vendor = id(0);
  const std::uint16_t device = id(2);
  const std::string_view ids = input.substr(4);
  const std::string name = PciDeviceName(ids, vendor, device);
  FUZZ_CHECK(!name.empty() && name.find('\n') == std::string::npos);
  // A name other than the ids comes from the vendor's line.
  if (name != Hex4(vendor) + ":" + Hex4(device)) {
    FUZZ_CHECK(ids.starts_with(Hex4(vendor) + "  ") || ids.find("\n" + Hex4(vendor) + "  ") != std::string_view::npos);
  }
  if (const std::optional<std::uint16_t> parsed = ParsePciId(ids))
    FUZZ_CHECK(ParsePciId("0x" + Hex4(*parsed) + "\n") == parsed);
}

void Smbios(std::span<const std::uint8_t> raw) {
  const std::uint64_t size = SmbiosMemoryDeviceSize(raw);
  FUZZ_CHECK(size % 1024 == 0);
  FUZZ_CHECK(size <= (std::uint64_t{0x7FFFFFFF} << 20));
}

void Meminfo(std::string_view text) {
  const std::optional<std::uint64_t> kib = MemTotalKiB(text);
  if (!kib) return;
  const std::uint64_t fitted = FittedMemorySize(*kib);
  if (*kib == 0) {
    FUZZ_CHECK(fitted == 0);
    return;
  }
  if (fitted == std::numeric_limits<std::uint64_t>::max()) return;  // beyond 64 bits of bytes
  const std::uint64_t mib = fitted >> 20;
  FUZZ_CHECK(fitted % (1 << 20) == 0 && mib > 0);
  // 2^k, or 3·2^k
  const bool shape = std::has_single_bit(mib) || (mib % 3 == 0 && std::has_single_bit(mib / 3));
  FUZZ_CHECK(shape);
  FUZZ_CHECK(mib * 1024 >= *kib);
  // The next such total down is too small.
  const std::uint64_t below = std::has_single_bit(mib) ? (mib >= 4 ? mib / 4 * 3 : mib / 2) : mib / 3 * 2;
  FUZZ_CHECK(below * 1024 < *kib);
}

void Sysfs(std::string_view text) {
  const std::string value = SysfsValue(text);
  FUZZ_CHECK(text.starts_with(value));
  FUZZ_CHECK(text.substr(value.size()).find_first_not_of(std::string_view(" \t\r\n\0", 5)) == std::string_view::npos);
  FUZZ_CHECK(value.empty() || std::string_view(" \t\r\n\0", 5).find(value.back()) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text = tolvar::fuzz::Text(rest.data(), rest.size());
  switch (data[0] % 6) {
    case 0:
      OSRelease(text);
      break;
    case 1:
      Cpuinfo(text);
      break;
    case 2:
      PciIds(text);
      break;
    case 3:
      Smbios(rest);
      break;
    case 4:
      Meminfo(text);
      break;
    case 5:
      Sysfs(text);
      break;
  }
  return 0;
}
