// The inventory's WMI queries over a fake source of rows, and the hardware
// description: how it is gathered, logged and encoded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backend/api.h"
#include "core/log.h"
#include "hardware/hardware.h"
#include "platform/wmi.h"
#include "support/fakes.h"

namespace tolvar {
namespace {

using platform::WmiRow;
using platform::WmiValue;
using test::FakeInventory;
using test::FixedMachineId;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

WmiValue T(std::string text) { return WmiValue::Text(std::move(text)); }
WmiValue N(std::uint64_t n) { return WmiValue::Number(n); }
const WmiValue kNone;

TEST(WmiValues, TextsAndNumbersInEveryFormWmiDeliversThem) {
  const struct {
    WmiValue value;
    const char* text;
    std::uint64_t number;
  } cases[] = {
      {T("Microsoft Windows 11 Pro "), "Microsoft Windows 11 Pro ", 0},  // as given, trailing blank kept
      {T(""), "", 0},
      {N(3221225472), "", 3221225472},                    // AdapterRAM above 2 GiB
      {T("17179869184"), "17179869184", 17179869184},     // Capacity: 64-bit numbers come as text
      {T("0008589934592"), "0008589934592", 8589934592},  // leading zeros
      {T("  8589934592 "), "  8589934592 ", 8589934592},  // blanks around
      {T("18446744073709551615"), "18446744073709551615", 18446744073709551615u},
      {T("18446744073709551616"), "18446744073709551616", 0},  // out of range
      {T("-1"), "-1", 0},
      {T("8 GB"), "8 GB", 0},
      {T(" "), " ", 0},
      {kNone, "", 0},  // null, empty, another type or a failed read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.text);
    EXPECT_EQ(platform::WmiText(c.value), c.text);
    EXPECT_EQ(platform::WmiNumber(c.value), c.number);
  }
}

// Rows per query text; a query it doesn't know fails as unreachable WMI does.
class FakeWmi : public platform::WmiSource {
 public:
  explicit FakeWmi(std::map<std::string, std::vector<WmiRow>> rows) : rows_(std::move(rows)) {}
  Result<std::vector<WmiRow>> Query(std::string_view wql, std::span<const std::string_view> properties) override {
    asked.emplace_back(wql);
    read.emplace_back(properties.begin(), properties.end());
    const auto it = rows_.find(std::string(wql));
    if (it == rows_.end()) return Fail("connect WMI: Access denied (0x80041003)");
    return it->second;
  }
  std::vector<std::string> asked;
  std::vector<std::vector<std::string>> read;

 private:
  std::map<std::string, std::vector<WmiRow>> rows_;
};

constexpr const char* kSystemQuery = "SELECT Manufacturer, Model FROM Win32_ComputerSystem";
constexpr const char* kOSQuery = "SELECT Caption, Version, BuildNumber, OSArchitecture FROM Win32_OperatingSystem";
constexpr const char* kCPUQuery =
    "SELECT Name, NumberOfCores, NumberOfLogicalProcessors, MaxClockSpeed FROM Win32_Processor";
constexpr const char* kGPUQuery = "SELECT Caption, AdapterRAM FROM Win32_VideoController";
constexpr const char* kMemoryQuery = "SELECT Capacity FROM Win32_PhysicalMemory";

TEST(WmiInventory, FillsRecordsFromTheRowsOfEachQuery) {
  auto source = std::make_unique<FakeWmi>(std::map<std::string, std::vector<WmiRow>>{
      {kSystemQuery, {{T("Dell Inc."), kNone}}},
      {kOSQuery, {{T("Microsoft Windows 10 Pro "), T("10.0.19045"), T("19045"), T("64-bit")}}},
      {kCPUQuery, {{T("AMD Ryzen 7 5800X 8-Core Processor"), N(8), N(16), N(3801)}, {kNone, kNone, T("4"), T("x")}}},
      {kGPUQuery, {{T("NVIDIA GeForce RTX 3070"), N(4293918720)}, {T("Microsoft Basic Display Adapter"), kNone}}},
      {kMemoryQuery, {{T("8589934592")}, {T("08589934592 ")}, {kNone}}},
  });
  FakeWmi& wmi = *source;
  const std::unique_ptr<platform::InventorySession> session = platform::WmiInventory(std::move(source));

  EXPECT_THAT(session->System().value(), ElementsAre(platform::HardwareSystem{"Dell Inc.", ""}));
  EXPECT_THAT(session->OS().value(),
              ElementsAre(platform::HardwareOS{"Microsoft Windows 10 Pro ", "10.0.19045", "19045", "64-bit"}));
  EXPECT_THAT(session->CPU().value(),
              ElementsAre(platform::HardwareCPU{"AMD Ryzen 7 5800X 8-Core Processor", 8, 16, 3801},
                          platform::HardwareCPU{"", 0, 4, 0}));
  EXPECT_THAT(session->GPU().value(), ElementsAre(platform::HardwareGPU{"NVIDIA GeForce RTX 3070", {4293918720}},
                                                  platform::HardwareGPU{"Microsoft Basic Display Adapter", {0}}));
  EXPECT_THAT(session->Memory().value(), ElementsAre(platform::HardwareMemory{17179869184}));

  EXPECT_THAT(wmi.asked, ElementsAre(kSystemQuery, kOSQuery, kCPUQuery, kGPUQuery, kMemoryQuery));
  EXPECT_THAT(wmi.read, ElementsAre(ElementsAre("Manufacturer", "Model"),
                                    ElementsAre("Caption", "Version", "BuildNumber", "OSArchitecture"),
                                    ElementsAre("Name", "NumberOfCores", "NumberOfLogicalProcessors", "MaxClockSpeed"),
                                    ElementsAre("Caption", "AdapterRAM"), ElementsAre("Capacity")));
}

TEST(WmiInventory, MemoryIsOneTotalWhateverTheRows) {
  const struct {
    std::vector<WmiRow> rows;
    std::uint64_t total;
  } cases[] = {
      {{}, 0},  // some virtual machines have no module rows
      {{{T("8589934592")}, {T("8589934592")}}, 17179869184},
      {std::vector<WmiRow>(64, {T("68719476736")}), 64 * 68719476736ull},  // 64 modules of 64 GiB
      {{{}}, 0},                                                           // a short row reads as failed reads
  };
  for (const auto& c : cases) {
    auto session = platform::WmiInventory(
        std::make_unique<FakeWmi>(std::map<std::string, std::vector<WmiRow>>{{kMemoryQuery, c.rows}}));
    EXPECT_THAT(session->Memory().value(), ElementsAre(platform::HardwareMemory{c.total})) << c.rows.size() << " rows";
  }
}

TEST(WmiInventory, AQueryThatCantRunIsAnErrorAndNoRowsAnEmptyList) {
  auto session =
      platform::WmiInventory(std::make_unique<FakeWmi>(std::map<std::string, std::vector<WmiRow>>{{kGPUQuery, {}}}));
  EXPECT_THAT(session->GPU().value(), ::testing::IsEmpty());
  const Result<std::vector<platform::HardwareSystem>> system = session->System();
  ASSERT_FALSE(system.has_value());
  EXPECT_EQ(system.error().Text(), "connect WMI: Access denied (0x80041003)");
  EXPECT_FALSE(session->OS().has_value());
  EXPECT_FALSE(session->CPU().has_value());
  EXPECT_FALSE(session->Memory().has_value()) << "no total without the query";
}

class HardwareSpecs : public ::testing::Test {
 protected:
  const Config config;
  const backend::Api api{config, nullptr};
  const FixedMachineId machine{std::string("3f2504e0-4f89-11d3-9a0c-0305e82c3301")};
  static constexpr const char* kId = "5686455a735075574a5c7a959c25c3fd";
};

TEST_F(HardwareSpecs, GathersOnceLogsEachListAndEncodesTheSixKeys) {
  const FakeInventory inventory({
      .system = std::vector<platform::HardwareSystem>{{"LENOVO", "20XW"}},
      .os = std::vector<platform::HardwareOS>{{"Microsoft Windows 11 Pro", "10.0.22631", "22631", "64-bit"}},
      .cpu = std::vector<platform::HardwareCPU>{{"Intel(R) Core(TM) i7-1165G7 @ 2.80GHz", 4, 8, 2803}},
      .gpu = std::vector<platform::HardwareGPU>{{"Intel(R) Iris(R) Xe Graphics", {1073741824}}},
      .memory = std::vector<platform::HardwareMemory>{{17179869184}},
  });
  hardware::HardwareObject hardware(api, machine, inventory);

  std::string logged;
  Result<hardware::Hardware> first;
  {
    const log::Capture log;
    first = hardware.Specs();
    logged = log.Text();
  }
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(first->id, kId);
  const std::vector<std::string> lines = {
      std::string("Hardware ID: ") + kId,
      "Hardware System: [{Manufacturer:LENOVO Model:20XW}]",
      "Hardware OS: [{Name:Microsoft Windows 11 Pro Version:10.0.22631 BuildNumber:22631 Architecture:64-bit}]",
      "Hardware CPU: [{Name:Intel(R) Core(TM) i7-1165G7 @ 2.80GHz Core:4 Thread:8 Speed:2803}]",
      "Hardware GPU: [{Name:Intel(R) Iris(R) Xe Graphics Memory:{Size:1073741824}}]",
      "Hardware Memory: [{Size:17179869184}]",
  };
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = logged.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin\n" << logged;
    at = found + line.size();
  }
  EXPECT_THAT(logged, Not(HasSubstr("level=error")));

  EXPECT_EQ(
      hardware::Encode(*first).dump(),
      R"({"system":[{"manufacturer":"LENOVO","model":"20XW"}],)"
      R"("os":[{"name":"Microsoft Windows 11 Pro","version":"10.0.22631","build_number":"22631","architecture":"64-bit"}],)"
      R"("cpu":[{"name":"Intel(R) Core(TM) i7-1165G7 @ 2.80GHz","core":4,"thread":8,"speed":2803}],)"
      R"("gpu":[{"name":"Intel(R) Iris(R) Xe Graphics","memory":{"size":1073741824}}],)"
      R"("memory":[{"size":17179869184}],"config":null})");
  EXPECT_EQ(first->TableName(), "hardware");

  const log::Capture again;
  const Result<hardware::Hardware> second = hardware.Specs();
  EXPECT_EQ(again.Text(), "") << "kept, not gathered again";
  EXPECT_EQ(inventory.opened, 1);
  EXPECT_EQ(hardware::Encode(*second), hardware::Encode(*first));
}

TEST_F(HardwareSpecs, FailedQueriesAreLoggedAsErrorsAndSentAsNull) {
  const Error unreachable("connect WMI: Access denied (0x80041003)");
  const FakeInventory inventory({.system = Fail(unreachable),
                                 .os = Fail(unreachable),
                                 .cpu = Fail(unreachable),
                                 .gpu = Fail(unreachable),
                                 .memory = Fail(unreachable)});
  hardware::HardwareObject hardware(api, machine, inventory);
  const log::Capture log;
  const Result<hardware::Hardware> spec = hardware.Specs();
  ASSERT_TRUE(spec.has_value()) << "a failed query does not fail the description";
  EXPECT_EQ(hardware::Encode(*spec).dump(),
            R"({"system":null,"os":null,"cpu":null,"gpu":null,"memory":null,"config":null})");
  for (const char* name : {"System", "OS", "CPU", "GPU", "Memory"})
    EXPECT_THAT(log.Text(), HasSubstr(std::string("level=error msg=\"Hardware ") + name +
                                      ": connect WMI: Access denied (0x80041003)\""));

  hardware.Specs();
  EXPECT_EQ(inventory.opened, 1) << "kept even with failed lists";
}

TEST_F(HardwareSpecs, EmptyListsAreNullButTheMemoryTotalStays) {
  const FakeInventory inventory({});
  hardware::HardwareObject hardware(api, machine, inventory);
  const log::Capture log;
  EXPECT_EQ(hardware::Encode(hardware.Specs().value()).dump(),
            R"({"system":null,"os":null,"cpu":null,"gpu":null,"memory":[{"size":0}],"config":null})");
  EXPECT_THAT(log.Text(), HasSubstr("Hardware GPU: []"));
}

TEST_F(HardwareSpecs, WithoutAnIdentifierNothingIsGatheredOrKept) {
  const FakeInventory inventory({});
  const Error missing("registry value MachineGuid: not found");
  const FixedMachineId none{Fail(missing)};
  hardware::HardwareObject hardware(api, none, inventory);
  for (int i = 0; i < 2; ++i) {
    const Result<hardware::Hardware> spec = hardware.Specs();
    ASSERT_FALSE(spec.has_value());
    EXPECT_EQ(spec.error(), missing);
    const Result<> synced = hardware.Sync();
    ASSERT_FALSE(synced.has_value());
    EXPECT_EQ(synced.error(), missing);
  }
  EXPECT_EQ(inventory.opened, 0);
}

}  // namespace
}  // namespace tolvar
