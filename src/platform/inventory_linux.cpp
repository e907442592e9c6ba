#include "platform/inventory_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tolvar::platform {
namespace {

namespace fs = std::filesystem;

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace{" \t\r\n\0", 5};
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The whole text must be the number, blanks around it aside.
template <class T>
std::optional<T> Number(std::string_view text, int base = 10) {
  text = Trim(text);
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Calls `line` with each line of the text, without its line end.
template <class F>
void EachLine(std::string_view text, F line) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    line(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

bool IsKey(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The value of an assignment as the shell reads it: quoted and bare parts
// joined, up to the first unquoted blank. A quote left open runs to the line's
// end.
std::string ShellWord(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') break;
    if (c == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        const bool escape = s[i] == '\\' && i + 1 < s.size() && std::string_view("\"\\$`").contains(s[i + 1]);
        if (escape) ++i;
        out += s[i];
      }
      ++i;
    } else if (c == '\'') {
      const std::size_t close = std::min(s.find('\'', i + 1), s.size());
      out += s.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '\\') {
      if (i + 1 < s.size()) out += s[i + 1];
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

struct Field {
  std::string_view key;
  std::string_view value;
};

// The fields of one "processor" entry, or those outside every entry (old
// ARM kernels give the name and the core's ids once, not per processor).
struct CpuinfoEntry {
  std::uint64_t number = 0;
  std::vector<Field> fields;
};

struct Cpuinfo {
  std::vector<Field> shared;
  std::vector<CpuinfoEntry> entries;
};

// "key<blanks>: value" lines; "processor : N" starts an entry, a blank line
// ends it.
Cpuinfo ParseCpuinfo(std::string_view text) {
  Cpuinfo info;
  bool inEntry = false;
  EachLine(text, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (Trim(line).empty()) {
      inEntry = false;
      return;
    }
    if (colon == std::string_view::npos) return;
    const Field field{Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))};
    if (field.key == "processor") {
      if (const std::optional<std::uint64_t> n = Number<std::uint64_t>(field.value)) {
        info.entries.push_back({.number = *n, .fields = {}});
        inEntry = true;
        return;
      }
    }
    (inEntry ? info.entries.back().fields : info.shared).push_back(field);
  });
  return info;
}

std::optional<std::string_view> Find(const std::vector<Field>& fields, std::string_view key) {
  for (const Field& f : fields) {
    if (f.key == key) return f.value;
  }
  return std::nullopt;
}

std::optional<std::string_view> FindIn(const CpuinfoEntry* entry, const Cpuinfo& info, std::string_view key) {
  if (entry != nullptr) {
    if (std::optional<std::string_view> value = Find(entry->fields, key)) return value;
  }
  return Find(info.shared, key);
}

// The first name field that x86, old ARM, MIPS and PowerPC kernels give, in
// that order; ARM64 kernels give only the core's implementer and part.
std::string ProcessorName(const CpuinfoEntry* entry, const Cpuinfo& info) {
  for (const std::string_view key : {"model name", "Processor", "cpu model", "cpu"}) {
    const std::optional<std::string_view> name = FindIn(entry, info, key);
    if (name && !name->empty()) return std::string(*name);
  }
  const std::optional<std::string_view> implementer = FindIn(entry, info, "CPU implementer");
  const std::optional<std::string_view> part = FindIn(entry, info, "CPU part");
  if (implementer && part) {
    const std::optional<std::uint64_t> i = Number<std::uint64_t>(*implementer, 16);
    const std::optional<std::uint64_t> p = Number<std::uint64_t>(*part, 16);
    if (i && p) {
      std::string name = ArmCoreName(*i, *p);
      if (!name.empty()) return name;
    }
  }
  std::string given;
  if (implementer) given = "CPU implementer " + std::string(*implementer);
  if (part) given += (given.empty() ? "" : " ") + std::string("part ") + std::string(*part);
  return given;
}

std::uint64_t RoundedMHz(std::string_view text) {
  text = Trim(text);
  double mhz = 0;
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), mhz);
  if (ec != std::errc() || !(mhz >= 0 && mhz < 1e9)) return 0;
  return static_cast<std::uint64_t>(std::llround(mhz));
}

std::string Hex4(std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text(4, '0');
  for (std::size_t i = 0; i < 4; ++i) text[3 - i] = kDigits[(value >> (4 * i)) & 0xF];
  return text;
}

// Where a line that starts with `prefix` starts within [from, to); `from`
// is a line's start.
std::optional<std::size_t> LineStarting(std::string_view text, std::string_view prefix, std::size_t from,
                                        std::size_t to) {
  const std::string_view range = text.substr(0, to);
  if (range.substr(from).starts_with(prefix)) return from;
  const std::string needle = "\n" + std::string(prefix);
  const std::size_t at = range.find(needle, from);
  if (at == std::string_view::npos) return std::nullopt;
  return at + 1;
}

// The rest of the line after `skip` characters, trailing blanks and CR aside.
std::string_view RestOfLine(std::string_view text, std::size_t start, std::size_t skip) {
  const std::size_t end = text.find('\n', start);
  return Trim(text.substr(start + skip, end == std::string_view::npos ? std::string_view::npos : end - start - skip));
}

// The end of a vendor's block: the next line that is neither a device (a
// tab), a comment nor blank.
std::size_t VendorEnd(std::string_view ids, std::size_t vendorLine) {
  std::size_t at = ids.find('\n', vendorLine);
  while (at != std::string_view::npos && at + 1 < ids.size()) {
    const char c = ids[at + 1];
    if (c != '\t' && c != '#' && c != '\n' && c != '\r') return at + 1;
    at = ids.find('\n', at + 1);
  }
  return ids.size();
}

Result<std::string> ReadWhole(const fs::path& path) {
  // Non-blocking, so that a FIFO in a folder of captured files can't hang a
  // query.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail("open " + path.string() + ": " + ErrnoText(errno));
  std::string text;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return Fail("read " + path.string() + ": " + ErrnoText(code));
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string Text(const fs::path& path) { return ReadWhole(path).value_or(std::string()); }

// The entries of a folder whose names are `prefix` and a number, by number;
// none when the folder can't be listed.
std::vector<std::pair<std::uint64_t, fs::path>> Numbered(const fs::path& folder, std::string_view prefix,
                                                         std::error_code& ec) {
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (const std::optional<std::uint64_t> n = Number<std::uint64_t>(digits)) found.emplace_back(*n, it->path());
  }
  std::ranges::sort(found);
  return found;
}

class LinuxSession final : public InventorySession {
 public:
  explicit LinuxSession(LinuxSources sources) : sources_(std::move(sources)) {}

  Result<std::vector<HardwareSystem>> System() override {
    const Result<std::string> vendor = ReadWhole(Under("sys/class/dmi/id/sys_vendor"));
    const Result<std::string> product = ReadWhole(Under("sys/class/dmi/id/product_name"));
    if (vendor || product) {
      return std::vector{HardwareSystem{.manufacturer = SysfsValue(vendor.value_or(std::string())),
                                        .model = SysfsValue(product.value_or(std::string()))}};
    }
    // Boards without DMI (most ARM ones) name themselves in the device tree.
    Result<std::string> model = ReadWhole(Under("sys/firmware/devicetree/base/model"));
    if (!model) model = ReadWhole(Under("proc/device-tree/model"));
    if (model) return std::vector{HardwareSystem{.manufacturer = "", .model = SysfsValue(*model)}};
    return Fail(Error("no description of the system: " + vendor.error().Text() + "; " + model.error().Text(),
                      {vendor.error(), model.error()}));
  }

  Result<std::vector<HardwareOS>> OS() override {
    Result<std::string> release = ReadWhole(Under("etc/os-release"));
    if (!release) release = ReadWhole(Under("usr/lib/os-release"));
    return std::vector{OSFromRelease(release.value_or(std::string()), sources_.kernelRelease, sources_.machine)};
  }

  Result<std::vector<HardwareCPU>> CPU() override {
    const Result<std::string> cpuinfo = ReadWhole(Under("proc/cpuinfo"));
    const fs::path folder = Under("sys/devices/system/cpu");
    std::error_code listing;
    std::vector<SysfsCPU> cpus;
    for (const auto& [number, cpu] : Numbered(folder, "cpu", listing)) {
      // An offline CPU keeps its folder but not its topology.
      if (Trim(Text(cpu / "online")) == "0") continue;
      SysfsCPU& c = cpus.emplace_back(SysfsCPU{.number = number});
      c.package = Number<std::int64_t>(Text(cpu / "topology/physical_package_id"));
      c.core = SysfsValue(Text(cpu / "topology/core_cpus_list"));
      if (c.core.empty()) c.core = SysfsValue(Text(cpu / "topology/thread_siblings_list"));
      c.maxKHz = Number<std::uint64_t>(Text(cpu / "cpufreq/cpuinfo_max_freq")).value_or(0);
    }
    const bool listed = !listing || !cpus.empty();
    if (!cpuinfo && !listed) {
      const Error sysfs("list " + folder.string() + ": " + listing.message());
      return Fail(Error("no description of the processors: " + cpuinfo.error().Text() + "; " + sysfs.Text(),
                        {cpuinfo.error(), sysfs}));
    }
    return ProcessorsFrom(cpuinfo.value_or(std::string()), cpus);
  }

  Result<std::vector<HardwareGPU>> GPU() override {
    const fs::path folder = Under("sys/class/drm");
    std::error_code listing;
    // Cards only: "card0", not its connectors ("card0-DP-1") or render nodes.
    const auto cards = Numbered(folder, "card", listing);
    if (listing == std::errc::no_such_file_or_directory) return std::vector<HardwareGPU>();
    if (listing) return Fail("list " + folder.string() + ": " + listing.message());
    std::vector<HardwareGPU> gpus;
    std::optional<std::string> ids;  // read at the first PCI card
    for (const auto& [number, card] : cards) {
      const fs::path device = card / "device";
      HardwareGPU& gpu = gpus.emplace_back();
      const std::optional<std::uint16_t> vendorId = ParsePciId(Text(device / "vendor"));
      const std::optional<std::uint16_t> deviceId = ParsePciId(Text(device / "device"));
      if (vendorId && deviceId) {
        if (!ids) ids = PciIds();
        gpu.name = PciDeviceName(*ids, *vendorId, *deviceId);
      } else {
        std::error_code ec;
        const fs::path driver = fs::read_symlink(device / "driver", ec);
        if (!ec) gpu.name = driver.filename().string();
      }
      // amdgpu tells its VRAM; other drivers tell nothing.
      gpu.memory.size = Number<std::uint64_t>(Text(device / "mem_info_vram_total")).value_or(0);
    }
    return gpus;
  }

  Result<std::vector<HardwareMemory>> Memory() override {
    std::uint64_t total = 0;
    std::error_code listing;
    for (fs::directory_iterator it(Under("sys/firmware/dmi/entries"), listing), end; !listing && it != end;
         it.increment(listing)) {
      if (!it->path().filename().string().starts_with("17-")) continue;
      const Result<std::string> raw = ReadWhole(it->path() / "raw");
      if (!raw) continue;
      total += SmbiosMemoryDeviceSize(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
    }
    if (total > 0) return std::vector{HardwareMemory{.size = total}};
    // The memory devices are readable by root only, and a virtual machine
    // may have none: the kernel's total stands in.
    const fs::path file = Under("proc/meminfo");
    const Result<std::string> meminfo = ReadWhole(file);
    if (!meminfo) return Fail(Wrap("no description of the memory", meminfo.error()));
    const std::optional<std::uint64_t> kib = MemTotalKiB(*meminfo);
    if (!kib) return Fail("no description of the memory: " + file.string() + " holds no MemTotal");
    return std::vector{HardwareMemory{.size = FittedMemorySize(*kib)}};
  }

 private:
  fs::path Under(std::string_view path) const { return sources_.root / path; }

  std::string PciIds() const {
    Result<std::string> ids = ReadWhole(Under("usr/share/misc/pci.ids"));
    if (!ids) ids = ReadWhole(Under("usr/share/hwdata/pci.ids"));
    return ids.value_or(std::string());
  }

  LinuxSources sources_;
};

}  // namespace

std::string SysfsValue(std::string_view text) {
  const std::size_t end = text.find_last_not_of(std::string_view(" \t\r\n\0", 5));
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::map<std::string, std::string> ParseOSRelease(std::string_view text) {
  std::map<std::string, std::string> variables;
  EachLine(text, [&](std::string_view line) {
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line.starts_with('#')) return;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !IsKey(line.substr(0, equals))) return;
    variables[std::string(line.substr(0, equals))] = ShellWord(line.substr(equals + 1));
  });
  return variables;
}

HardwareOS OSFromRelease(std::string_view osRelease, std::string kernelRelease, std::string machine) {
  const std::map<std::string, std::string> variables = ParseOSRelease(osRelease);
  const auto first = [&](std::initializer_list<const char*> keys, const char* otherwise) {
    for (const char* key : keys) {
      const auto it = variables.find(key);
      if (it != variables.end() && !it->second.empty()) return it->second;
    }
    return std::string(otherwise);
  };
  return HardwareOS{.name = first({"PRETTY_NAME", "NAME"}, "Linux"),
                    .version = first({"VERSION_ID", "VERSION"}, ""),
                    .buildNumber = std::move(kernelRelease),
                    .architecture = std::move(machine)};
}

std::vector<HardwareCPU> ProcessorsFrom(std::string_view cpuinfo, std::span<const SysfsCPU> cpus) {
  const Cpuinfo info = ParseCpuinfo(cpuinfo);
  std::unordered_map<std::uint64_t, const CpuinfoEntry*> byNumber;
  for (const CpuinfoEntry& entry : info.entries) byNumber.emplace(entry.number, &entry);

  struct Logical {
    std::uint64_t number;
    const SysfsCPU* sysfs;
    const CpuinfoEntry* entry;
  };
  std::vector<Logical> logical;
  for (const SysfsCPU& cpu : cpus) {
    const auto it = byNumber.find(cpu.number);
    logical.push_back({cpu.number, &cpu, it == byNumber.end() ? nullptr : it->second});
  }
  if (cpus.empty()) {
    for (const CpuinfoEntry& entry : info.entries) logical.push_back({entry.number, nullptr, &entry});
  }
  std::ranges::stable_sort(logical, {}, &Logical::number);

  struct Package {
    std::string name;
    std::unordered_set<std::string> cores;
    std::uint64_t threads = 0;
    std::uint64_t maxKHz = 0;
    std::uint64_t maxMHz = 0;
  };
  std::map<std::uint64_t, Package> packages;
  for (const Logical& cpu : logical) {
    std::uint64_t id = 0;
    if (cpu.sysfs != nullptr && cpu.sysfs->package) {
      id = static_cast<std::uint64_t>(std::max<std::int64_t>(*cpu.sysfs->package, 0));  // -1: not told
    } else if (cpu.entry != nullptr) {
      id = Number<std::uint64_t>(Find(cpu.entry->fields, "physical id").value_or("")).value_or(0);
    }
    // Keys of different sources never meet: "s" sysfs' sibling list, "c"
    // cpuinfo's core id, "n" a CPU that is a core of its own.
    std::string core;
    const std::optional<std::string_view> coreId =
        cpu.entry != nullptr ? Find(cpu.entry->fields, "core id") : std::nullopt;
    if (cpu.sysfs != nullptr && !cpu.sysfs->core.empty()) {
      core = "s" + cpu.sysfs->core;
    } else if (coreId) {
      core = "c" + std::string(*coreId);
    } else {
      core = "n" + std::to_string(cpu.number);
    }

    Package& package = packages[id];
    package.cores.insert(std::move(core));
    ++package.threads;
    if (cpu.sysfs != nullptr) package.maxKHz = std::max(package.maxKHz, cpu.sysfs->maxKHz);
    if (cpu.entry != nullptr) {
      package.maxMHz = std::max(package.maxMHz, RoundedMHz(Find(cpu.entry->fields, "cpu MHz").value_or("")));
    }
    if (package.name.empty()) package.name = ProcessorName(cpu.entry, info);
  }

  std::vector<HardwareCPU> processors;
  processors.reserve(packages.size());
  for (auto& [id, package] : packages) {
    processors.push_back({.name = std::move(package.name),
                          .core = package.cores.size(),
                          .thread = package.threads,
                          .speed = package.maxKHz > 0 ? (package.maxKHz + 500) / 1000 : package.maxMHz});
  }
  return processors;
}

std::string ArmCoreName(std::uint64_t implementer, std::uint64_t part) {
  static constexpr std::pair<std::uint64_t, std::string_view> kParts[] = {
      {0xc07, "Cortex-A7"},   {0xc09, "Cortex-A9"},   {0xc0f, "Cortex-A15"}, {0xd03, "Cortex-A53"},
      {0xd04, "Cortex-A35"},  {0xd05, "Cortex-A55"},  {0xd07, "Cortex-A57"}, {0xd08, "Cortex-A72"},
      {0xd09, "Cortex-A73"},  {0xd0a, "Cortex-A75"},  {0xd0b, "Cortex-A76"}, {0xd0c, "Neoverse-N1"},
      {0xd0d, "Cortex-A77"},  {0xd40, "Neoverse-V1"}, {0xd41, "Cortex-A78"}, {0xd44, "Cortex-X1"},
      {0xd46, "Cortex-A510"}, {0xd47, "Cortex-A710"}, {0xd48, "Cortex-X2"},  {0xd49, "Neoverse-N2"},
      {0xd4b, "Cortex-A78C"}, {0xd4d, "Cortex-A715"}, {0xd4e, "Cortex-X3"},  {0xd4f, "Neoverse-V2"},
      {0xd80, "Cortex-A520"}, {0xd81, "Cortex-A720"}, {0xd82, "Cortex-X4"},
  };
  if (implementer != 0x41) return {};
  for (const auto& [number, name] : kParts) {
    if (number == part) return "ARM " + std::string(name);
  }
  return {};
}

std::optional<std::uint16_t> ParsePciId(std::string_view text) {
  const std::optional<std::uint32_t> id = Number<std::uint32_t>(text, 16);
  if (!id || *id > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*id);
}

std::string PciDeviceName(std::string_view pciIds, std::uint16_t vendor, std::uint16_t device) {
  // Vendors start a line with their id and two blanks, their devices follow
  // with a tab first; the file is too large to read into maps for one look.
  const std::string vendorHex = Hex4(vendor);
  std::string given = vendorHex + ":" + Hex4(device);
  const std::optional<std::size_t> vendorLine = LineStarting(pciIds, vendorHex + "  ", 0, pciIds.size());
  if (!vendorLine) return given;
  const std::string_view vendorName = RestOfLine(pciIds, *vendorLine, 6);
  if (vendorName.empty()) return given;
  const std::optional<std::size_t> deviceLine =
      LineStarting(pciIds, "\t" + Hex4(device) + "  ", *vendorLine, VendorEnd(pciIds, *vendorLine));
  if (!deviceLine) return std::string(vendorName);
  const std::string_view deviceName = RestOfLine(pciIds, *deviceLine, 7);
  if (deviceName.empty()) return std::string(vendorName);
  return std::string(vendorName) + " " + std::string(deviceName);
}

std::uint64_t SmbiosMemoryDeviceSize(std::span<const std::uint8_t> raw) {
  // The structure's formatted part: type, length, handle, then its fields.
  if (raw.size() < 2 || raw[0] != 17) return 0;
  const std::size_t length = std::min<std::size_t>(raw[1], raw.size());
  if (length < 0x0E) return 0;
  const std::uint16_t size = static_cast<std::uint16_t>(raw[0x0C] | (raw[0x0D] << 8));
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (size == 0 || size == 0xFFFF) return 0;  // an empty slot, an unknown size
  if (size == 0x7FFF) {                       // 32 GiB or more: the Extended Size in MiB
    if (length < 0x20) return 0;
    const std::uint32_t extended =
        static_cast<std::uint32_t>(raw[0x1C]) | (static_cast<std::uint32_t>(raw[0x1D]) << 8) |
        (static_cast<std::uint32_t>(raw[0x1E]) << 16) | (static_cast<std::uint32_t>(raw[0x1F]) << 24);
    return (extended & 0x7FFFFFFF) * kMiB;
  }
  if (size & 0x8000) return std::uint64_t{size & 0x7FFFu} * 1024;  // KiB
  return size * kMiB;
}

std::optional<std::uint64_t> MemTotalKiB(std::string_view meminfo) {
  std::optional<std::uint64_t> total;
  EachLine(meminfo, [&](std::string_view line) {
    if (total || !line.starts_with("MemTotal:")) return;
    line = Trim(line.substr(9));
    std::uint64_t kib = 0;
    const auto [stop, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
    if (ec == std::errc() && stop != line.data()) total = kib;
  });
  return total;
}

std::uint64_t FittedMemorySize(std::uint64_t memTotalKiB) {
  // Memory is fitted in totals of 2^k or 3·2^k MiB (modules of 2^k MiB, in
  // pairs or threes and such). The kernel keeps a few percent for itself and
  // its firmware's tables, so MemTotal is always a little under the fitted
  // total; the next such total up is what is installed.
  const std::uint64_t mib = memTotalKiB / 1024 + (memTotalKiB % 1024 != 0);
  if (mib == 0) return 0;
  std::uint64_t fitted = 1;
  while (fitted < mib) {
    if (fitted >= 2 && mib <= fitted / 2 * 3) {
      fitted = fitted / 2 * 3;
      break;
    }
    fitted *= 2;
  }
  if (fitted > std::numeric_limits<std::uint64_t>::max() >> 20) return std::numeric_limits<std::uint64_t>::max();
  return fitted << 20;
}

std::unique_ptr<InventorySession> LinuxInventory(LinuxSources sources) {
  return std::make_unique<LinuxSession>(std::move(sources));
}

}  // namespace tolvar::platform
