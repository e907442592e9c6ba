#include "platform/wmi.h"

#include <array>
#include <charconv>

namespace tolvar::platform {

std::string WmiText(const WmiValue& value) { return value.kind == WmiValue::Kind::kText ? value.text : std::string(); }

std::uint64_t WmiNumber(const WmiValue& value) {
  if (value.kind == WmiValue::Kind::kNumber) return value.number;
  if (value.kind != WmiValue::Kind::kText) return 0;
  std::string_view text = value.text;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars takes no sign, so "-1" and "+1" are no numbers here either.
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

namespace {

// One query: its text and what it reads of each row, in the select list's
// order.
template <std::size_t N>
struct Query {
  std::string_view wql;
  std::array<std::string_view, N> properties;
};

constexpr Query<2> kSystem{"SELECT Manufacturer, Model FROM Win32_ComputerSystem", {"Manufacturer", "Model"}};
constexpr Query<4> kOS{"SELECT Caption, Version, BuildNumber, OSArchitecture FROM Win32_OperatingSystem",
                       {"Caption", "Version", "BuildNumber", "OSArchitecture"}};
constexpr Query<4> kCPU{"SELECT Name, NumberOfCores, NumberOfLogicalProcessors, MaxClockSpeed FROM Win32_Processor",
                        {"Name", "NumberOfCores", "NumberOfLogicalProcessors", "MaxClockSpeed"}};
constexpr Query<2> kGPU{"SELECT Caption, AdapterRAM FROM Win32_VideoController", {"Caption", "AdapterRAM"}};
constexpr Query<1> kMemory{"SELECT Capacity FROM Win32_PhysicalMemory", {"Capacity"}};

class Session final : public InventorySession {
 public:
  explicit Session(std::unique_ptr<WmiSource> source) : source_(std::move(source)) {}

  Result<std::vector<HardwareSystem>> System() override {
    return Records<HardwareSystem>(kSystem, [](const WmiRow& r) {
      return HardwareSystem{WmiText(r[0]), WmiText(r[1])};
    });
  }
  Result<std::vector<HardwareOS>> OS() override {
    return Records<HardwareOS>(kOS, [](const WmiRow& r) {
      return HardwareOS{WmiText(r[0]), WmiText(r[1]), WmiText(r[2]), WmiText(r[3])};
    });
  }
  Result<std::vector<HardwareCPU>> CPU() override {
    return Records<HardwareCPU>(kCPU, [](const WmiRow& r) {
      return HardwareCPU{WmiText(r[0]), WmiNumber(r[1]), WmiNumber(r[2]), WmiNumber(r[3])};
    });
  }
  Result<std::vector<HardwareGPU>> GPU() override {
    return Records<HardwareGPU>(kGPU, [](const WmiRow& r) { return HardwareGPU{WmiText(r[0]), {WmiNumber(r[1])}}; });
  }
  Result<std::vector<HardwareMemory>> Memory() override {
    Result<std::vector<WmiRow>> rows = Rows(kMemory);
    if (!rows) return Fail(rows.error());
    HardwareMemory total;
    for (const WmiRow& row : *rows) total.size += WmiNumber(row[0]);
    return std::vector{total};
  }

 private:
  template <std::size_t N>
  Result<std::vector<WmiRow>> Rows(const Query<N>& query) {
    Result<std::vector<WmiRow>> rows = source_->Query(query.wql, query.properties);
    if (!rows) return rows;
    // A source that hands back short rows reads as one whose reads failed.
    for (WmiRow& row : *rows) row.resize(N);
    return rows;
  }

  template <class Record, std::size_t N, class Fill>
  Result<std::vector<Record>> Records(const Query<N>& query, Fill fill) {
    Result<std::vector<WmiRow>> rows = Rows(query);
    if (!rows) return Fail(rows.error());
    std::vector<Record> records;
    records.reserve(rows->size());
    for (const WmiRow& row : *rows) records.push_back(fill(row));
    return records;
  }

  std::unique_ptr<WmiSource> source_;
};

}  // namespace

std::unique_ptr<InventorySession> WmiInventory(std::unique_ptr<WmiSource> source) {
  return std::make_unique<Session>(std::move(source));
}

}  // namespace tolvar::platform
