#include "app/startup.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace tolvar::app {
namespace {

// The system's facilities but for the privilege check and the network.
Facilities FacilitiesWith(const platform::AdminCheck& admin, const platform::Network& network) {
  Facilities facilities = SystemFacilities();
  return {.folders = facilities.folders,
          .admin = admin,
          .network = network,
          .processes = facilities.processes,
          .shell = facilities.shell,
          .launcherLocations = facilities.launcherLocations,
          .codeSigning = facilities.codeSigning,
          .listeners = facilities.listeners,
          .machineId = facilities.machineId,
          .inventory = facilities.inventory,
          .httpClient = [] { return std::make_unique<test::FakeHttp>(); },
          .downloadTransport = facilities.downloadTransport};
}

TEST(Startup, ListenPortDependsOnRightsAndTheNormalService) {
  struct Case {
    bool admin;
    std::set<std::string> open;
    std::uint16_t port;
  };
  const Case cases[] = {
      {false, {}, 14201},
      {false, {"127.0.0.1:14201"}, 14201},  // a normal service that finds 14201 taken fails to listen
      {true, {"127.0.0.1:14201"}, 14202},
      {true, {}, 14201},
      {true, {"127.0.0.1:14202"}, 14201},
  };
  Config config;
  for (const Case& c : cases) {
    test::FakeAdmin admin({c.admin});
    test::FakeNetwork network(c.open);
    const Machine machine(FacilitiesWith(admin, network));
    EXPECT_EQ(ListenPort(machine.probes), c.port) << "admin " << c.admin << ", open " << c.open.size();
  }
}

TEST(Startup, ObjectsKeepTheAdminMode) {
  Config config;
  test::FakeAdmin check({true});
  test::FakeNetwork network({"127.0.0.1:14201"});
  const Machine machine(FacilitiesWith(check, network));
  const process::Embed embed;
  EXPECT_TRUE(Objects(config, embed, machine).adminMode);
}

}  // namespace
}  // namespace tolvar::app
