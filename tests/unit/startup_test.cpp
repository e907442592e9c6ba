#include "app/startup.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace tolvar::app {
namespace {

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
    const Machine machine(platform::SystemUserFolders(), admin, network);
    const backend::Api api(config, std::make_unique<test::FakeHttp>());
    const install::ServiceObject sv(config, api, machine.probes, machine.folders, false);
    EXPECT_EQ(ListenPort(sv, machine.probes), c.port) << "admin " << c.admin << ", open " << c.open.size();
  }
}

}  // namespace
}  // namespace tolvar::app
