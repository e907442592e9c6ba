// What WMI hands out, as the inventory takes it, and the real queries
// through Wine's WMI (whose values are Wine's: the shapes are checked).
#include <gtest/gtest.h>

#include "platform/inventory.h"
#include "platform/win32.h"
#include "platform/wmi.h"

namespace tolvar::platform {
namespace {

TEST(WmiValueOf, TextsAndIntegersOfEachWidthAsUnsigned) {
  using Kind = WmiValue::Kind;
  const auto make = [](VARTYPE type, auto set) {
    win32::Variant v;
    V_VT(v.get()) = type;
    set(*v.get());
    return v;
  };
  const struct {
    win32::Variant value;
    Kind kind;
    std::uint64_t number;
    const char* text;
  } cases[] = {
      {win32::BstrVariant(L"Wine \u00e9 "), Kind::kText, 0, "Wine \xc3\xa9 "},
      {make(VT_I4, [](VARIANT& v) { V_I4(&v) = -4194304; }), Kind::kNumber, 4290772992,
       ""},  // AdapterRAM 4 GiB - 4 MiB
      {make(VT_UI4, [](VARIANT& v) { V_UI4(&v) = 4000000000u; }), Kind::kNumber, 4000000000u, ""},
      {make(VT_I2, [](VARIANT& v) { V_I2(&v) = -1; }), Kind::kNumber, 65535, ""},
      {make(VT_UI1, [](VARIANT& v) { V_UI1(&v) = 200; }), Kind::kNumber, 200, ""},
      {make(VT_UI8, [](VARIANT& v) { V_UI8(&v) = 17179869184ull; }), Kind::kNumber, 17179869184ull, ""},
      {make(VT_NULL, [](VARIANT&) {}), Kind::kNone, 0, ""},
      {make(VT_EMPTY, [](VARIANT&) {}), Kind::kNone, 0, ""},
      {make(VT_BOOL, [](VARIANT& v) { V_BOOL(&v) = VARIANT_TRUE; }), Kind::kNone, 0, ""},
      {make(VT_R8, [](VARIANT& v) { V_R8(&v) = 2.5; }), Kind::kNone, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(V_VT(c.value.get()));
    const WmiValue value = WmiValueOf(*c.value.get());
    EXPECT_EQ(value.kind, c.kind);
    EXPECT_EQ(value.number, c.number);
    EXPECT_EQ(value.text, c.text);
  }
}

TEST(WmiInventory, TheRealQueriesGiveEachListItsShape) {
  const std::unique_ptr<InventorySession> session = SystemInventory().Open();
  const Result<std::vector<HardwareSystem>> system = session->System();
  ASSERT_TRUE(system.has_value()) << system.error().Text();
  ASSERT_EQ(system->size(), 1u);
  EXPECT_FALSE(system->front().model.empty());

  const Result<std::vector<HardwareOS>> os = session->OS();
  ASSERT_TRUE(os.has_value()) << os.error().Text();
  ASSERT_EQ(os->size(), 1u);
  EXPECT_FALSE(os->front().name.empty());
  EXPECT_FALSE(os->front().version.empty());
  EXPECT_FALSE(os->front().buildNumber.empty());

  const Result<std::vector<HardwareCPU>> cpu = session->CPU();
  ASSERT_TRUE(cpu.has_value()) << cpu.error().Text();
  ASSERT_FALSE(cpu->empty());
  EXPECT_FALSE(cpu->front().name.empty());
  EXPECT_GE(cpu->front().thread, cpu->front().core);
  EXPECT_GT(cpu->front().thread, 0u);

  const Result<std::vector<HardwareGPU>> gpu = session->GPU();
  ASSERT_TRUE(gpu.has_value()) << gpu.error().Text();

  const Result<std::vector<HardwareMemory>> memory = session->Memory();
  ASSERT_TRUE(memory.has_value()) << memory.error().Text();
  ASSERT_EQ(memory->size(), 1u);
  EXPECT_GT(memory->front().size, 0u);
}

}  // namespace
}  // namespace tolvar::platform
