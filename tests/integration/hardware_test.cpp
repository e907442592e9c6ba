// Sync of the hardware description against the stand-in backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "hardware/hardware.h"
#include "integration/backend_fixture.h"
#include "support/fakes.h"

namespace tolvar::test {
namespace {

using devbackend::Answer;

class HardwareSync : public BackendTest {
 protected:
  const FixedMachineId machine{std::string("3f2504e0-4f89-11d3-9a0c-0305e82c3301")};
  static constexpr const char* kPath = "/v3/hardware/5686455a735075574a5c7a959c25c3fd";
  const log::Capture log;  // keeps the description's lines out of the test's output
};

TEST_F(HardwareSync, PostsTheDescriptionUnderTheIdWithoutAToken) {
  const FakeInventory inventory({
      .system = std::vector<platform::HardwareSystem>{{"QEMU", "Standard PC (Q35 + ICH9, 2009)"}},
      .os = std::vector<platform::HardwareOS>{{"Debian GNU/Linux 12 (bookworm)", "12", "6.1.0-18-amd64", "x86_64"}},
      .cpu = std::vector<platform::HardwareCPU>{{"AMD EPYC", 2, 2, 2096}},
      .gpu = std::vector<platform::HardwareGPU>{},
      .memory = std::vector<platform::HardwareMemory>{{4294967296}},
  });
  hardware::HardwareObject hardware(client->api, machine, inventory);
  const Result<> synced = hardware.Sync();
  ASSERT_TRUE(synced.has_value()) << synced.error().Text();

  const devbackend::Request sent = Last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, kPath);
  EXPECT_EQ(sent.Header("Authorization"), std::nullopt);
  const std::string body = R"j({"system":[{"manufacturer":"QEMU","model":"Standard PC (Q35 + ICH9, 2009)"}],)j"
                           R"j("os":[{"name":"Debian GNU/Linux 12 (bookworm)","version":"12",)j"
                           R"j("build_number":"6.1.0-18-amd64","architecture":"x86_64"}],)j"
                           R"j("cpu":[{"name":"AMD EPYC","core":2,"thread":2,"speed":2096}],"gpu":null,)j"
                           R"j("memory":[{"size":4294967296}],"config":null})j";
  EXPECT_EQ(sent.body, body);

  ASSERT_TRUE(hardware.Sync().has_value());
  EXPECT_EQ(server.Requests().size(), 2u) << "every Sync posts";
  EXPECT_EQ(inventory.opened, 1) << "the description is gathered once";
}

TEST_F(HardwareSync, WithWmiUnreachableTheBodyStillGoesWithNulls) {
  const Error unreachable("create WbemScripting.SWbemLocator: Class not registered (0x80040154)");
  const FakeInventory inventory({.system = Fail(unreachable),
                                 .os = Fail(unreachable),
                                 .cpu = Fail(unreachable),
                                 .gpu = Fail(unreachable),
                                 .memory = Fail(unreachable)});
  hardware::HardwareObject hardware(client->api, machine, inventory);
  ASSERT_TRUE(hardware.Sync().has_value());
  EXPECT_EQ(Last().body, R"({"system":null,"os":null,"cpu":null,"gpu":null,"memory":null,"config":null})");
}

TEST_F(HardwareSync, OnlyTheReplysErrorNumberCounts) {
  const struct {
    int status;
    const char* body;
    const char* error;  // none when it succeeds; "" for the client's own error
  } cases[] = {
      {200, R"({"error":5,"message":"no"})", nullptr},  // a 200 body is data, whatever JSON it holds
      {200, "[1,2]", nullptr},
      {200, "garbage", ""},  // no JSON to decode
      {400, R"({"error":0,"message":"ok"})", nullptr},
      {400, "{}", nullptr},
      {403, R"({"error":3,"message":"banned"})", "sync hardware failed"},
      {500, "", ""},  // no envelope to decode
      {502, "<html>bad gateway</html>", ""},
  };
  const FakeInventory inventory({});
  hardware::HardwareObject hardware(client->api, machine, inventory);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.Script("POST", "v3/hardware/*", Answer{.status = c.status, .body = c.body}, 1);
    const Result<> synced = hardware.Sync();
    if (c.error == nullptr) {
      EXPECT_TRUE(synced.has_value()) << synced.error().Text();
      continue;
    }
    ASSERT_FALSE(synced.has_value());
    if (*c.error != '\0') {
      EXPECT_EQ(synced.error().Text(), c.error);
    } else {
      EXPECT_NE(synced.error().Text(), "sync hardware failed") << "the client's error, unchanged";
    }
  }
}

}  // namespace
}  // namespace tolvar::test
