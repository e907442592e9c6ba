#include <gtest/gtest.h>

#include <string>

#include "backend/api.h"
#include "hardware/hardware.h"
#include "platform/machine.h"
#include "platform/md5.h"

namespace tolvar::hardware {
namespace {

TEST(MD5, TheVectorsOfRFC1321) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    const Result<std::string> digest = platform::MD5(c.text);
    ASSERT_TRUE(digest.has_value()) << digest.error().Text();
    EXPECT_EQ(*digest, c.digest) << '"' << c.text << '"';
  }
}

class FixedMachineId : public platform::MachineIdReader {
 public:
  explicit FixedMachineId(Result<std::string> id) : id_(std::move(id)) {}
  Result<std::string> Read() const override {
    ++reads;
    return id_;
  }
  mutable int reads = 0;

 private:
  Result<std::string> id_;
};

TEST(HardwareID, TheMD5OfTheIdentifierAsStored) {
  const Config config;
  const backend::Api api(config, nullptr);
  const struct {
    const char* id;
    const char* hardwareId;
  } cases[] = {
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "5686455a735075574a5c7a959c25c3fd"},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "2418ceba08ba025328a97b64972c91bd"},  // no change of case
      {"b08dfa6083e7567a1921a715000001fb\n", "bda1a6fed2b2e526596a7bf7bddb4e2e"},    // nothing trimmed
  };
  for (const auto& c : cases) {
    const FixedMachineId machine{std::string(c.id)};
    const HardwareObject hardware(api, machine, platform::SystemInventory());
    EXPECT_EQ(hardware.ID(), Result<std::string>(c.hardwareId)) << c.id;
    EXPECT_EQ(hardware.ID(), hardware.ID());
    EXPECT_EQ(machine.reads, 3) << "read afresh each time";
  }

  const Error unreadable("registry value MachineGuid: not found");
  const FixedMachineId missing{Fail(unreadable)};
  const Result<std::string> id = HardwareObject(api, missing, platform::SystemInventory()).ID();
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), unreadable) << "the reader's own error";
}

// Wine's prefix has a MachineGuid; Linux has /etc/machine-id.
TEST(HardwareID, TheSystemsIdentifier) {
  const Result<std::string> id = platform::MachineId();
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_FALSE(id->empty());
  EXPECT_EQ(id->find_first_of("\r\n"), std::string::npos);
  const Config config;
  const backend::Api api(config, nullptr);
  const Result<std::string> hardwareId =
      HardwareObject(api, platform::SystemMachineIdReader(), platform::SystemInventory()).ID();
  ASSERT_TRUE(hardwareId.has_value()) << hardwareId.error().Text();
  EXPECT_EQ(hardwareId, platform::MD5(*id));
  EXPECT_EQ(hardwareId->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(hardwareId->size(), 32u);
}

}  // namespace
}  // namespace tolvar::hardware
