#include "platform/inventory_linux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/built.h"
#include "support/files.h"

namespace tolvar::platform {

// Readable records in failure messages.
static void PrintTo(const HardwareSystem& s, std::ostream* out) {
  *out << "{\"" << s.manufacturer << "\", \"" << s.model << "\"}";
}
static void PrintTo(const HardwareOS& o, std::ostream* out) {
  *out << "{\"" << o.name << "\", \"" << o.version << "\", \"" << o.buildNumber << "\", \"" << o.architecture << "\"}";
}
static void PrintTo(const HardwareCPU& c, std::ostream* out) {
  *out << "{\"" << c.name << "\", " << c.core << " cores, " << c.thread << " threads, " << c.speed << " MHz}";
}
static void PrintTo(const HardwareGPU& g, std::ostream* out) {
  *out << "{\"" << g.name << "\", " << g.memory.size << " bytes}";
}
static void PrintTo(const HardwareMemory& m, std::ostream* out) { *out << "{" << m.size << " bytes}"; }

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

const fs::path kMachines = test::built::InventoryMachines();
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(InventoryLinux, SysfsValuesLoseWhatEndsThem) {
  const struct {
    std::string_view text;
    std::string_view value;
  } cases[] = {
      {"LENOVO\n", "LENOVO"},
      {"System Product Name  \t \n", "System Product Name"},
      {"Raspberry Pi 4 Model B Rev 1.4\0"sv, "Raspberry Pi 4 Model B Rev 1.4"},
      {"Rev 1.4 \0\n\0\0"sv, "Rev 1.4"},
      {"CRLF\r\n", "CRLF"},
      {"  leading blanks stay\n", "  leading blanks stay"},
      {"a\0b\n"sv, "a\0b"sv},
      {"\n\0 \t"sv, ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SysfsValue(c.text), c.value) << testing::PrintToString(std::string(c.text));
}

TEST(InventoryLinux, OSReleaseValuesAsTheShellReadsThem) {
  using Variables = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::string_view text;
    Variables variables;
  } cases[] = {
      {"Debian's own",
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
       "VERSION_CODENAME=bookworm\nID=debian\n",
       {{"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
        {"NAME", "Debian GNU/Linux"},
        {"VERSION_ID", "12"},
        {"VERSION_CODENAME", "bookworm"},
        {"ID", "debian"}}},
      {"escapes in double quotes",
       R"(NAME="say \"hi\" \\ \$HOME \`id\` \n \x")",
       {{"NAME", R"(say "hi" \ $HOME `id` \n \x)"}}},
      {"single quotes keep everything", R"(NAME='a \"b\" $c'  )", {{"NAME", R"(a \"b\" $c)"}}},
      {"a bare word with escapes and quoted parts", R"(NAME=Arch\ Linux" "'(x)')", {{"NAME", "Arch Linux (x)"}}},
      {"comments, blank lines and indentation", "# written by hand\n\n   ID=fedora\n\t# ID=no\n", {{"ID", "fedora"}}},
      {"what follows a blank is not the value",
       "ID=nixos # the id\nNAME=\"NixOS\"\tx\n",
       {{"ID", "nixos"}, {"NAME", "NixOS"}}},
      {"CRLF line ends", "ID=\"alpine\"\r\nVERSION_ID=3.19.1\r\n", {{"ID", "alpine"}, {"VERSION_ID", "3.19.1"}}},
      {"a quote left open runs to the line's end",
       "NAME=\"Gentoo\nID='gentoo\n",
       {{"NAME", "Gentoo"}, {"ID", "gentoo"}}},
      {"a later assignment wins, an empty one counts", "ID=a\nID=b\nVERSION=\n", {{"ID", "b"}, {"VERSION", ""}}},
      {"lines that assign nothing", "not an assignment\n=x\nBAD KEY=x\nK-E=x\nexport ID=x\n", {}},
      {"no line end at the end", "ID=void", {{"ID", "void"}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseOSRelease(c.text), c.variables) << c.what;
}

TEST(InventoryLinux, OSNameAndVersionFallBack) {
  const struct {
    std::string_view text;
    const char* name;
    const char* version;
  } cases[] = {
      {"NAME=\"Ubuntu\"\nVERSION=\"22.04.4 LTS (Jammy Jellyfish)\"\nPRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\n"
       "VERSION_ID=\"22.04\"\n",
       "Ubuntu 22.04.4 LTS", "22.04"},
      {"NAME=\"Arch Linux\"\nPRETTY_NAME=\"Arch Linux\"\nID=arch\nBUILD_ID=rolling\n", "Arch Linux", ""},
      {"NAME=\"openSUSE Tumbleweed\"\nVERSION=\"20240301\"\nID=opensuse-tumbleweed\n", "openSUSE Tumbleweed",
       "20240301"},
      {"PRETTY_NAME=\"\"\nNAME=Slackware\nVERSION_ID=\"\"\nVERSION=15.0\n", "Slackware", "15.0"},
      {"ID=custom\n", "Linux", ""},
      {"", "Linux", ""},
  };
  for (const auto& c : cases) {
    const HardwareOS want{
        .name = c.name, .version = c.version, .buildNumber = "6.1.0-18-amd64", .architecture = "x86_64"};
    EXPECT_EQ(OSFromRelease(c.text, "6.1.0-18-amd64", "x86_64"), want) << c.text;
  }
}

// A /proc/cpuinfo of x86 processors: `packages` × `cores` × `threads`
// entries numbered as Linux does (first every core's first thread, then the
// second threads), each with the fields a real kernel writes.
std::string X86Cpuinfo(int packages, int cores, int threads, const char* mhz = "2400.000") {
  std::string text;
  const int count = packages * cores * threads;
  for (int n = 0; n < count; ++n) {
    const int package = n % (packages * cores) / cores;
    const int core = n % cores;
    text +=
        "processor\t: " + std::to_string(n) +
        "\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 143\n"
        "model name\t: Intel(R) Xeon(R) Platinum 8480+\nstepping\t: 8\nmicrocode\t: 0x2b000590\n"
        "cpu MHz\t\t: " +
        mhz + "\ncache size\t: 107520 KB\nphysical id\t: " + std::to_string(package) +
        "\nsiblings\t: " + std::to_string(cores * threads) + "\ncore id\t\t: " + std::to_string(core) +
        "\ncpu cores\t: " + std::to_string(cores) + "\napicid\t\t: " + std::to_string(n * 2) +
        "\nfpu\t\t: yes\nflags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 "
        "clflush dts acpi mmx fxsr sse sse2 ss ht tm pbe syscall nx pdpe1gb rdtscp lm constant_tsc art arch_perfmon "
        "pebs bts rep_good nopl xtopology nonstop_tsc cpuid aperfmperf tsc_known_freq pni pclmulqdq dtes64 "
        "monitor ds_cpl vmx smx est tm2 ssse3 sdbg fma cx16 xtpr pdcm pcid dca sse4_1 sse4_2 x2apic movbe popcnt "
        "avx512f avx512dq rdseed adx smap avx512ifma clflushopt clwb intel_pt avx512cd sha_ni avx512bw avx512vl "
        "amx_bf16 avx512_fp16 amx_tile amx_int8 flush_l1d arch_capabilities\n"
        "bogomips\t: 4000.00\nclflush size\t: 64\naddress sizes\t: 46 bits physical, 57 bits virtual\n"
        "power management:\n\n";
  }
  return text;
}

// An ARM64 board's /proc/cpuinfo: two cores of one implementer and part.
std::string Arm64Cpuinfo(const std::string& implementer, const std::string& part) {
  std::string text;
  for (const char* n : {"0", "1"}) {
    text += std::string("processor\t: ") + n +
            "\nBogoMIPS\t: 108.00\nFeatures\t: fp asimd evtstrm crc32 cpuid\nCPU implementer\t: " + implementer +
            "\nCPU architecture: 8\nCPU variant\t: 0x0\nCPU part\t: " + part + "\nCPU revision\t: 3\n\n";
  }
  return text + "Hardware\t: BCM2835\nModel\t\t: Raspberry Pi 4 Model B Rev 1.4\n";
}

TEST(InventoryLinux, ProcessorsFromCpuinfoAlone) {
  const struct {
    const char* what;
    std::string cpuinfo;
    std::vector<HardwareCPU> cpus;
  } cases[] = {
      {"two packages of 4 cores with 2 threads each",
       X86Cpuinfo(2, 4, 2, "2096.528"),
       {{"Intel(R) Xeon(R) Platinum 8480+", 4, 8, 2097}, {"Intel(R) Xeon(R) Platinum 8480+", 4, 8, 2097}}},
      {"a guest without physical or core ids: every processor is a core",
       "processor\t: 0\nmodel name\t: QEMU Virtual CPU version 2.5+\ncpu MHz\t\t: 1999.999\n\n"
       "processor\t: 1\nmodel name\t: QEMU Virtual CPU version 2.5+\ncpu MHz\t\t: 1999.999\n\n"
       "processor\t: 2\nmodel name\t: QEMU Virtual CPU version 2.5+\ncpu MHz\t\t: 1999.999\n",
       {{"QEMU Virtual CPU version 2.5+", 3, 3, 2000}}},
      {"the fastest clock of the package",
       "processor\t: 0\nmodel name\t: AMD Ryzen 7 7840U\ncpu MHz\t\t: 400.000\nphysical id\t: 0\ncore id\t\t: 0\n\n"
       "processor\t: 1\nmodel name\t: AMD Ryzen 7 7840U\ncpu MHz\t\t: 5123.4\nphysical id\t: 0\ncore id\t\t: 1\n\n",
       {{"AMD Ryzen 7 7840U", 2, 2, 5123}}},
      {"ARM64: a core of ARM's table", Arm64Cpuinfo("0x41", "0xd08"), {{"ARM Cortex-A72", 2, 2, 0}}},
      {"ARM64: ARM's part numbers in capitals", Arm64Cpuinfo("0x41", "0xD03"), {{"ARM Cortex-A53", 2, 2, 0}}},
      {"ARM64: a part ARM's table lacks",
       Arm64Cpuinfo("0x41", "0xfff"),
       {{"CPU implementer 0x41 part 0xfff", 2, 2, 0}}},
      {"ARM64: another implementer", Arm64Cpuinfo("0x51", "0x805"), {{"CPU implementer 0x51 part 0x805", 2, 2, 0}}},
      {"old ARM kernels: the name once, before the processors",
       "Processor\t: ARMv7 Processor rev 10 (v7l)\nprocessor\t: 0\nBogoMIPS\t: 790.52\n\n"
       "processor\t: 1\nBogoMIPS\t: 790.52\n\nFeatures\t: swp half thumb fastmult vfp edsp neon vfpv3 tls\n"
       "CPU implementer\t: 0x41\nCPU part\t: 0xc09\n\nHardware\t: Freescale i.MX 6Quad SABRE Smart Device Board\n",
       {{"ARMv7 Processor rev 10 (v7l)", 2, 2, 0}}},
      {"32-bit ARM kernels of today name each processor",
       "processor\t: 0\nmodel name\t: ARMv7 Processor rev 4 (v7l)\nBogoMIPS\t: 38.40\nCPU implementer\t: 0x41\n"
       "CPU part\t: 0xd03\n\n",
       {{"ARMv7 Processor rev 4 (v7l)", 1, 1, 0}}},
      {"MIPS",
       "system type\t\t: MediaTek MT7621 ver:1 eco:3\nmachine\t\t\t: Xiaomi Mi Router 4A Gigabit Edition\n"
       "processor\t\t: 0\ncpu model\t\t: MIPS 1004Kc V2.15\nBogoMIPS\t\t: 586.13\ncore\t\t\t: 0\n\n"
       "processor\t\t: 1\ncpu model\t\t: MIPS 1004Kc V2.15\nBogoMIPS\t\t: 586.13\ncore\t\t\t: 0\n\n",
       {{"MIPS 1004Kc V2.15", 2, 2, 0}}},
      {"PowerPC: no MHz field, no speed",
       "processor\t: 0\ncpu\t\t: POWER9 (raw), altivec supported\nclock\t\t: 3800.000000MHz\nrevision\t: 2.3\n\n"
       "timebase\t: 512000000\nplatform\t: PowerNV\n",
       {{"POWER9 (raw), altivec supported", 1, 1, 0}}},
      {"no name at all", "processor\t: 0\nBogoMIPS\t: 50.00\n", {{"", 1, 1, 0}}},
      {"a speed that is no number", "processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: unknown\n", {{"X", 1, 1, 0}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessorsFrom(c.cpuinfo, {}), c.cpus) << c.what;
}

TEST(InventoryLinux, SysfsTopologyComesFirst) {
  // Two 2-core packages with 2 threads per core; cpuinfo has the names and
  // a clock, and ids that disagree with sysfs.
  const std::string cpuinfo =
      "processor\t: 0\nmodel name\t: First\ncpu MHz\t\t: 1200.000\nphysical id\t: 7\ncore id\t\t: 0\n\n"
      "processor\t: 1\nmodel name\t: First\ncpu MHz\t\t: 1200.000\nphysical id\t: 7\ncore id\t\t: 0\n\n"
      "processor\t: 2\nmodel name\t: Second\ncpu MHz\t\t: 1300.000\nphysical id\t: 7\ncore id\t\t: 0\n\n"
      "processor\t: 3\nmodel name\t: Second\ncpu MHz\t\t: 1300.000\nphysical id\t: 7\ncore id\t\t: 0\n\n";
  const struct {
    const char* what;
    std::string cpuinfo;
    std::vector<SysfsCPU> sysfs;
    std::vector<HardwareCPU> cpus;
  } cases[] = {
      {"sysfs' packages, cores and clocks; listed out of order",
       cpuinfo,
       {{3, 0, "2-3", 3000000}, {2, 0, "2-3", 3500000}, {1, 1, "0-1", 2000499}, {0, 1, "0-1", 0}},
       {{"Second", 1, 2, 3500}, {"First", 1, 2, 2000}}},
      {"package -1 is package 0", cpuinfo, {{0, -1, "0", 0}, {1, 0, "1", 0}}, {{"First", 2, 2, 1200}}},
      {"cpuinfo's ids where sysfs has no topology",
       cpuinfo,
       {{0, std::nullopt, "", 0}, {1, std::nullopt, "", 0}, {2, std::nullopt, "", 0}},
       {{"First", 1, 3, 1300}}},
      {"CPUs that cpuinfo doesn't describe", "", {{0, 0, "0", 2400000}, {1, 0, "1", 2400000}}, {{"", 2, 2, 2400}}},
      {"sysfs says which CPUs there are", cpuinfo, {{0, 0, "0", 0}, {2, 0, "2", 0}}, {{"First", 2, 2, 1300}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessorsFrom(c.cpuinfo, c.sysfs), c.cpus) << c.what;
}

TEST(InventoryLinux, TwoHundredFiftySixProcessors) {
  const std::string cpuinfo = X86Cpuinfo(2, 64, 2);
  std::vector<SysfsCPU> sysfs;
  for (std::uint64_t n = 0; n < 256; ++n) {
    const std::uint64_t first = n % 128;  // the core's first thread
    sysfs.push_back(
        {n, static_cast<std::int64_t>(first / 64), std::to_string(first) + "," + std::to_string(first + 128), 3800000});
  }
  const std::vector<HardwareCPU> fromCpuinfo = ProcessorsFrom(cpuinfo, {});
  const std::vector<HardwareCPU> fromSysfs = ProcessorsFrom(cpuinfo, sysfs);
  const HardwareCPU package{"Intel(R) Xeon(R) Platinum 8480+", 64, 128, 2400};
  EXPECT_EQ(fromCpuinfo, std::vector({package, package}));
  HardwareCPU clocked = package;
  clocked.speed = 3800;
  EXPECT_EQ(fromSysfs, std::vector({clocked, clocked}));
}

TEST(InventoryLinux, PciNames) {
  const std::string_view ids =
      "10de  NVIDIA Corporation\n"
      "\t2484  GA104 [GeForce RTX 3070]\n"
      "\t\t1458 404c  GeForce RTX 3070 GAMING OC 8G\n"
      "\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\n"
      "# 1458 is GIGA-BYTE's vendor id\n"
      "1002  Advanced Micro Devices, Inc. [AMD/ATI]\r\n"
      "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]  \r\n"
      "\t7480  \n"
      "1af4  Red Hat, Inc.\n"
      "\t1050  Virtio 1.0 GPU\n"
      "\n"
      "C 03  Display controller\n"
      "\t00  VGA compatible controller\n"
      "ffff  Illegal Vendor ID";
  const struct {
    std::uint16_t vendor;
    std::uint16_t device;
    std::string_view ids;
    const char* name;
  } cases[] = {
      {0x10de, 0x2484, ids, "NVIDIA Corporation GA104 [GeForce RTX 3070]"},  // on the file's first line
      {0x1002, 0x73bf, ids, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"},
      {0x1af4, 0x1050, ids, "Red Hat, Inc. Virtio 1.0 GPU"},
      {0x10de, 0x73bf, ids, "NVIDIA Corporation"},                      // another vendor's device
      {0x1002, 0x2484, ids, "Advanced Micro Devices, Inc. [AMD/ATI]"},  // before the vendor's line
      {0x1002, 0x7480, ids, "Advanced Micro Devices, Inc. [AMD/ATI]"},  // a device without a name
      {0x10de, 0x1458, ids, "NVIDIA Corporation"},                      // a subsystem, not a device
      {0x10de, 0x0000, ids, "NVIDIA Corporation"},
      {0xffff, 0x0000, ids, "Illegal Vendor ID"},  // the last line, no line end
      {0x2484, 0x0001, ids, "2484:0001"},          // a device id is no vendor id
      {0x8086, 0x3ea0, ids, "8086:3ea0"},
      {0x10de, 0x2484, "", "10de:2484"},
      {0x000a, 0x00b0, "000a  \n", "000a:00b0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PciDeviceName(c.ids, c.vendor, c.device), c.name) << std::hex << c.vendor << ":" << c.device;
  }

  const struct {
    std::string_view text;
    std::optional<std::uint16_t> id;
  } files[] = {
      {"0x10de\n", 0x10de},       {"0x10DE", 0x10de},          {"1002", 0x1002},       {"0x0000\n", 0},
      {"0xffff\n", 0xffff},       {"0x10000\n", std::nullopt}, {"0x\n", std::nullopt}, {"", std::nullopt},
      {"0x10de0x", std::nullopt}, {"-0x1", std::nullopt},
  };
  for (const auto& f : files) EXPECT_EQ(ParsePciId(f.text), f.id) << f.text;
}

// A memory device structure of `length` bytes (0x28 as SMBIOS 2.8 and
// later write it), with its Size and Extended Size.
std::vector<std::uint8_t> MemoryDevice(std::uint16_t size, std::uint32_t extended = 0, std::uint8_t length = 0x28) {
  std::vector<std::uint8_t> raw(std::max<std::size_t>(length, 2), 0);
  raw[0] = 17;
  raw[1] = length;
  const auto put = [&](std::size_t at, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes && at + i < raw.size(); ++i)
      raw[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0x0C, size, 2);
  put(0x1C, extended, 4);
  // The strings that follow the structure: "DIMM 0", and the set's end.
  for (const char c : std::string_view("DIMM 0\0\0", 8)) raw.push_back(static_cast<std::uint8_t>(c));
  return raw;
}

TEST(InventoryLinux, SmbiosMemoryDeviceSizes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  std::vector<std::uint8_t> cut = MemoryDevice(0x7FFF, 65536);
  cut.resize(0x1E);  // a structure that claims more bytes than there are
  std::vector<std::uint8_t> board = MemoryDevice(8192);
  board[0] = 16;
  const struct {
    const char* what;
    std::vector<std::uint8_t> raw;
    std::uint64_t size;
  } cases[] = {
      {"16 GiB in MiB", MemoryDevice(16384), 16 * kGiB},
      {"an empty slot", MemoryDevice(0), 0},
      {"an unknown size", MemoryDevice(0xFFFF), 0},
      {"KiB units", MemoryDevice(0x8000 | 512), 512 * 1024},
      {"the largest size in MiB", MemoryDevice(0x7FFE), 0x7FFE * kMiB},
      {"64 GiB in the Extended Size", MemoryDevice(0x7FFF, 65536), 64 * kGiB},
      {"the Extended Size's bit 31 is reserved", MemoryDevice(0x7FFF, 0x80000000u | 32768), 32 * kGiB},
      {"the largest Extended Size", MemoryDevice(0x7FFF, 0x7FFFFFFF), 0x7FFFFFFF * kMiB},
      {"an SMBIOS 2.6 structure without the Extended Size", MemoryDevice(0x7FFF, 65536, 0x1C), 0},
      {"the shortest structure with a Size", MemoryDevice(4096, 0, 0x0E), 4 * kGiB},
      {"too short for a Size", MemoryDevice(4096, 0, 0x0D), 0},
      {"cut before the Extended Size ends", cut, 0},
      {"another structure type", board, 0},
      {"one byte", {17}, 0},
      {"nothing", {}, 0},
  };
  for (const auto& c : cases) {
    // Exactly the bytes given, so that AddressSanitizer sees a read past them.
    const auto raw = std::make_unique<std::uint8_t[]>(c.raw.size());
    std::ranges::copy(c.raw, raw.get());
    EXPECT_EQ(SmbiosMemoryDeviceSize({raw.get(), c.raw.size()}), c.size) << c.what;
  }
}

TEST(InventoryLinux, MemTotalRoundsUpToAFittedTotal) {
  const struct {
    std::uint64_t kib;
    std::uint64_t mib;
  } cases[] = {
      {0, 0},
      {1, 1},
      {1024, 1},
      {1025, 2},
      {3000, 3},
      {3 * 1024 + 1, 4},
      {5 * 1024, 6},
      {7 * 1024, 8},
      {3884308, 4096},            // a 4 GB board
      {8049664, 8192},            // 8 GB
      {12167832, 12288},          // 8 GB + 4 GB
      {16203400, 16384},          // 16 GB
      {24683548, 24576},          // 24 GB
      {32803484, 32768},          // 32 GB
      {65844220, 65536},          // 64 GB
      {98765432, 98304},          // 96 GB
      {16 * 1024 * 1024, 16384},  // exactly 16 GiB
      {16 * 1024 * 1024 + 1, 24576},
  };
  for (const auto& c : cases) EXPECT_EQ(FittedMemorySize(c.kib), c.mib << 20) << c.kib << " kB";
  EXPECT_EQ(FittedMemorySize(UINT64_MAX), UINT64_MAX);  // beyond 64 bits of bytes

  const struct {
    std::string_view text;
    std::optional<std::uint64_t> kib;
  } files[] = {
      {"MemTotal:       24683548 kB\nMemFree:        21755404 kB\n", 24683548},
      {"MemTotal: 1024 kB", 1024},
      {"SwapCached:  0 kB\nMemTotal:\t512 kB\n", 512},
      {"MemFree:        21755404 kB\n", std::nullopt},
      {"MemTotal:       unknown kB\n", std::nullopt},
      {" MemTotal: 1 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& f : files) EXPECT_EQ(MemTotalKiB(f.text), f.kib) << f.text;
}

// The five queries of one session, with each failure's text.
struct Answers {
  Result<std::vector<HardwareSystem>> system;
  Result<std::vector<HardwareOS>> os;
  Result<std::vector<HardwareCPU>> cpu;
  Result<std::vector<HardwareGPU>> gpu;
  Result<std::vector<HardwareMemory>> memory;
};

Answers Ask(const fs::path& root, std::string release = "6.8.0-45-generic", std::string machine = "x86_64") {
  const std::unique_ptr<InventorySession> session =
      LinuxInventory({.root = root, .kernelRelease = std::move(release), .machine = std::move(machine)});
  return {session->System(), session->OS(), session->CPU(), session->GPU(), session->Memory()};
}

template <class T>
std::vector<T> Value(const Result<std::vector<T>>& result) {
  EXPECT_TRUE(result.has_value()) << result.error().Text();
  return result.value_or(std::vector<T>());
}

TEST(InventoryLinux, MachinesAsCaptured) {
  const struct {
    const char* machine;
    const char* release;
    const char* arch;
    std::optional<HardwareSystem> system;  // none: the query fails
    HardwareOS os;
    std::vector<HardwareCPU> cpus;
    std::vector<HardwareGPU> gpus;
    std::uint64_t memory;
  } cases[] = {
      {"desktop",
       "6.8.0-45-generic",
       "x86_64",
       HardwareSystem{"Micro-Star International Co., Ltd.", "MS-7C56"},
       {"Ubuntu 24.04.1 LTS", "24.04", "6.8.0-45-generic", "x86_64"},
       {{"AMD Ryzen 5 5600X 6-Core Processor", 6, 12, 3700}},
       {{"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]", {17163091968}}},
       32 * kGiB},
      {"laptop",
       "4.15.0-213-generic",
       "x86_64",
       HardwareSystem{"LENOVO", "20N2CTO1WW"},
       {"Ubuntu 18.04.6 LTS", "18.04", "4.15.0-213-generic", "x86_64"},
       {{"Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz", 4, 8, 4600}},
       {{"Intel Corporation WhiskeyLake-U GT2 [UHD Graphics 620]", {0}}},
       16 * kGiB},
      {"vm",
       "6.18.44-fc-v1782",
       "x86_64",
       std::nullopt,
       {"Debian GNU/Linux 12 (bookworm)", "12", "6.18.44-fc-v1782", "x86_64"},
       {{"AMD EPYC", 2, 2, 2096}},
       {},
       24 * kGiB},
      {"arm-board",
       "6.1.21-v8+",
       "aarch64",
       HardwareSystem{"", "Raspberry Pi 4 Model B Rev 1.4"},
       {"Raspbian GNU/Linux 11 (bullseye)", "11", "6.1.21-v8+", "aarch64"},
       {{"ARM Cortex-A72", 4, 4, 1800}},
       {{"v3d", {0}}, {"vc4-drm", {0}}},
       4 * kGiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    const Answers got = Ask(kMachines / c.machine, c.release, c.arch);
    if (c.system) {
      EXPECT_EQ(Value(got.system), std::vector{*c.system});
    } else {
      EXPECT_FALSE(got.system.has_value());
    }
    EXPECT_EQ(Value(got.os), std::vector{c.os});
    EXPECT_EQ(Value(got.cpu), c.cpus);
    EXPECT_EQ(Value(got.gpu), c.gpus);
    EXPECT_EQ(Value(got.memory), std::vector{HardwareMemory{c.memory}});
  }
}

TEST(InventoryLinux, SixtyFourMemoryModules) {
  const test::TempDir root;
  const fs::path entries = root / "sys/firmware/dmi/entries";
  // 16 GiB, 32 GiB (Extended Size), an empty slot and 512 KiB, 16 times over.
  for (int n = 0; n < 64; ++n) {
    const std::vector<std::uint8_t> raw = n % 4 == 0   ? MemoryDevice(16384)
                                          : n % 4 == 1 ? MemoryDevice(0x7FFF, 32768)
                                          : n % 4 == 2 ? MemoryDevice(0)
                                                       : MemoryDevice(0x8000 | 512);
    test::WriteFile(entries / ("17-" + std::to_string(n)) / "raw",
                    std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }
  // Other structures' entries and a memory device without its bytes count for nothing.
  test::WriteFile(entries / "16-0/raw", std::string_view("\x10\x17\x00\x10\x03\x03\x03", 7));
  fs::create_directories(entries / "17-64");
  test::WriteFile(root / "proc/meminfo", "MemTotal:        3884308 kB\n");

  const Answers got = Ask(root.path());
  EXPECT_EQ(Value(got.memory), std::vector{HardwareMemory{16 * (48 * kGiB + 512 * 1024)}});

  // Devices that tell no size leave it to the kernel's total.
  for (int n = 0; n < 64; ++n) {
    const std::vector<std::uint8_t> raw = MemoryDevice(n % 2 ? 0 : 0xFFFF);
    test::WriteFile(entries / ("17-" + std::to_string(n)) / "raw",
                    std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }
  EXPECT_EQ(Value(Ask(root.path()).memory), std::vector{HardwareMemory{4 * kGiB}});
}

TEST(InventoryLinux, NothingToRead) {
  const test::TempDir root;
  const Answers got = Ask(root.path(), "6.1.0", "riscv64");
  ASSERT_FALSE(got.system.has_value());
  EXPECT_NE(got.system.error().Text().find("sys/class/dmi/id/sys_vendor: No such file or directory"), std::string::npos)
      << got.system.error().Text();
  EXPECT_EQ(Value(got.os), (std::vector{HardwareOS{"Linux", "", "6.1.0", "riscv64"}}));
  ASSERT_FALSE(got.cpu.has_value());
  EXPECT_NE(got.cpu.error().Text().find("proc/cpuinfo: No such file or directory"), std::string::npos)
      << got.cpu.error().Text();
  EXPECT_EQ(Value(got.gpu), std::vector<HardwareGPU>());  // a machine without graphics
  ASSERT_FALSE(got.memory.has_value());
  EXPECT_NE(got.memory.error().Text().find("proc/meminfo: No such file or directory"), std::string::npos)
      << got.memory.error().Text();

  // A meminfo without a total is no description either.
  test::WriteFile(root / "proc/meminfo", "MemFree:         3196412 kB\n");
  EXPECT_FALSE(Ask(root.path()).memory.has_value());
  // A class folder that can't be listed is a failure, not a machine without graphics.
  test::WriteFile(root / "sys/class/drm", "");
  EXPECT_FALSE(Ask(root.path()).gpu.has_value());
}

TEST(InventoryLinux, SourcesThatStandIn) {
  const test::TempDir root;
  // Only one of the DMI files; the device tree is not asked then.
  test::WriteFile(root / "sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\n");
  test::WriteFile(root / "proc/device-tree/model", std::string_view("Pine64 RockPro64 v2.1\0", 22));
  // Sysfs without cpuinfo, one CPU offline.
  test::WriteFile(root / "sys/devices/system/cpu/cpu0/topology/physical_package_id", "0\n");
  test::WriteFile(root / "sys/devices/system/cpu/cpu0/topology/core_cpus_list", "0\n");
  test::WriteFile(root / "sys/devices/system/cpu/cpu1/online", "0\n");
  test::WriteFile(root / "sys/devices/system/cpu/cpu2/online", "1\n");
  test::WriteFile(root / "sys/devices/system/cpu/cpu2/topology/core_cpus_list", "2\n");
  test::WriteFile(root / "sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq", "1416000\n");
  // A PCI card without the database, and a card with no device at all.
  test::WriteFile(root / "sys/class/drm/card0/device/vendor", "0x1234\n");
  test::WriteFile(root / "sys/class/drm/card0/device/device", "0x1111\n");
  fs::create_directories(root / "sys/class/drm/card1");
  fs::create_directories(root / "sys/class/drm/renderD128");

  Answers got = Ask(root.path());
  EXPECT_EQ(Value(got.system), (std::vector{HardwareSystem{"", "Standard PC (Q35 + ICH9, 2009)"}}));
  EXPECT_EQ(Value(got.cpu), (std::vector{HardwareCPU{"", 2, 2, 0}}));
  EXPECT_EQ(Value(got.gpu), (std::vector{HardwareGPU{"1234:1111", {0}}, HardwareGPU{"", {0}}}));

  fs::remove_all(root / "sys");
  got = Ask(root.path());
  EXPECT_EQ(Value(got.system), (std::vector{HardwareSystem{"", "Pine64 RockPro64 v2.1"}}));
}

TEST(Inventory, OpensOnThisMachine) {
  const std::unique_ptr<InventorySession> session = SystemInventory().Open();
  const Result<std::vector<HardwareOS>> os = session->OS();
  ASSERT_TRUE(os.has_value()) << os.error().Text();
  ASSERT_EQ(os->size(), 1u);
  EXPECT_FALSE(os->front().name.empty());
  EXPECT_FALSE(os->front().buildNumber.empty());
  EXPECT_FALSE(os->front().architecture.empty());

  const Result<std::vector<HardwareCPU>> cpus = session->CPU();
  ASSERT_TRUE(cpus.has_value()) << cpus.error().Text();
  ASSERT_FALSE(cpus->empty());
  for (const HardwareCPU& cpu : *cpus) {
    EXPECT_FALSE(cpu.name.empty());
    EXPECT_GE(cpu.core, 1u);
    EXPECT_GE(cpu.thread, cpu.core);
  }

  const Result<std::vector<HardwareMemory>> memory = session->Memory();
  ASSERT_TRUE(memory.has_value()) << memory.error().Text();
  ASSERT_EQ(memory->size(), 1u);
  EXPECT_GT(memory->front().size, 0u);

  const Result<std::vector<HardwareGPU>> gpus = session->GPU();
  EXPECT_TRUE(gpus.has_value()) << gpus.error().Text();
}

}  // namespace
}  // namespace tolvar::platform
