#include "app/startup.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace tolvar::app {
namespace {

// The system's facilities but for the privilege check and the network.
Facilities FacilitiesWith(const platform::AdminCheck& admin, const platform::Network& network) {
  Facilities facilities = SystemFacilities(platform::TransferLimits{});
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
          .runFolder = facilities.runFolder,
          .disk = facilities.disk,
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

// An elevated process writes the programs it starts to the run folder, asked
// (and so checked) at every use, and never falls back to the temporary
// folder; any other process uses the temporary folder.
TEST(Startup, ProgramsGoToTheRunFolderOnlyWhenElevated) {
  struct Case {
    bool admin;
    std::optional<std::string> refusal;
    std::string folder;  // under the test's folder; empty: the refusal
  };
  const Case cases[] = {
      {true, std::nullopt, "run"},
      {false, std::nullopt, "home/cache/Tolvar"},
      {false, "never asked", "home/cache/Tolvar"},
      {true, "/var/lib/tolvar/run: owned by uid 1000, not root", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal.value_or(c.folder));
    const test::TempDir dir;
    const test::FakeFolders folders(dir.path());
    const Version ours;
    install::Locations locations(folders, ours);
    test::FakeAdmin admin({c.admin});
    test::FakeNetwork network({});
    process::Privilege privilege(admin);
    const process::Probes probes(privilege, network);
    test::FakeRunFolder runFolder(dir / "run");
    runFolder.refusal = c.refusal;

    const auto folder = ProgramFolder(probes, runFolder, locations);
    for (int use = 1; use <= 2; ++use) {
      const Result<std::filesystem::path> got = folder();
      if (c.folder.empty()) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Text(), *c.refusal);
      } else {
        ASSERT_TRUE(got.has_value()) << got.error().Text();
        EXPECT_EQ(*got, dir.path() / c.folder);
      }
      EXPECT_EQ(runFolder.asked, c.admin ? use : 0);
    }
    EXPECT_EQ(std::filesystem::exists(dir / "home" / "cache" / "Tolvar"), !c.admin) << "no fallback";
  }
}

}  // namespace
}  // namespace tolvar::app
