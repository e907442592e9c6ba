#include "process/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/fakes.h"
#include "support/listener.h"

namespace tolvar::process {
namespace {

using ::testing::ElementsAre;

using test::FakeAdmin;
using test::FakeNetwork;

TEST(Probe, DialAddressBracketsIPv6Literals) {
  EXPECT_EQ(DialAddress("127.0.0.1", 14201), "127.0.0.1:14201");
  EXPECT_EQ(DialAddress("::1", 14202), "[::1]:14202");
  EXPECT_EQ(DialAddress("localhost", 80), "localhost:80");

  FakeNetwork net({});
  FakeAdmin admin({false});
  Privilege privilege(admin);
  Probes(privilege, net).Accepts("::1", 14201);
  EXPECT_THAT(net.dialed, ElementsAre("[::1]:14201"));
  EXPECT_THAT(net.timeouts, ElementsAre(std::chrono::seconds(3)));
}

// The system's dial with a deadline far beyond any wait of these tests: only
// an answer from the other end can end it in time.
class PatientNetwork : public platform::Network {
 public:
  bool Dial(const std::string& address, std::chrono::milliseconds) const override {
    return platform::DialTCP(address, std::chrono::minutes(2));
  }
};

TEST(Probe, AcceptsReachesRealListenersAndNotClosedPorts) {
  for (const std::string host : {"127.0.0.1", "::1"}) {
    test::Listener listener(host);
    test::RefusingPort closed(host);
    if (!listener.Ok()) {
      ASSERT_NE(host, "127.0.0.1");
      GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_TRUE(closed.Ok()) << host;
    FakeAdmin admin({false});
    Privilege privilege(admin);
    const Probes probes(privilege, platform::SystemNetwork());
    EXPECT_TRUE(probes.Accepts(host, listener.Port())) << host;
    EXPECT_FALSE(probes.Accepts(host, closed.Port())) << host;

    // A refusal ends the dial: it does not wait for the deadline.
    const PatientNetwork patient;
    const Probes patientProbes(privilege, patient);
    std::future<bool> refused =
        std::async(std::launch::async, [&] { return patientProbes.Accepts(host, closed.Port()); });
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(30)), std::future_status::ready) << host << ": no refusal";
    EXPECT_FALSE(refused.get()) << host;
  }
}

TEST(Probe, MalformedAddressesAreUnreachable) {
  for (const char* address : {"", "127.0.0.1", "::1:80", "[::1:80", "127.0.0.1:", "no-such-host.invalid:80"}) {
    EXPECT_FALSE(platform::DialTCP(address, std::chrono::seconds(1))) << address;
  }
}

TEST(Probe, ServiceStateFromTheTwoPortsAndThePrivilege) {
  const std::string normal = "127.0.0.1:14201", admin = "127.0.0.1:14202";
  const struct {
    bool elevated;
    std::set<std::string> open;
    AdminMode mode;
    bool running;
    bool adminRunning;
    std::vector<std::string> dialedByServiceIsRunning;
  } cases[] = {
      {false, {}, {false, false, false}, false, false, {normal}},
      {false, {normal}, {false, false, true}, true, false, {normal}},
      {false, {normal, admin}, {false, false, true}, true, true, {normal}},
      {true, {normal}, {true, true, true}, false, false, {normal, admin}},
      {true, {normal, admin}, {true, true, true}, true, true, {normal, admin}},
      {true, {admin}, {false, true, false}, false, true, {normal}},  // only 14201 is asked
  };
  for (const auto& c : cases) {
    FakeAdmin privilegeCheck({c.elevated});
    Privilege privilege(privilegeCheck);
    FakeNetwork net(c.open);
    const Probes probes(privilege, net);
    EXPECT_EQ(probes.ServiceAdminMode(), c.mode);
    EXPECT_EQ(probes.ServiceAdminIsRunning(), c.adminRunning);
    net.dialed.clear();
    EXPECT_EQ(probes.ServiceIsRunning(), c.running);
    EXPECT_EQ(net.dialed, c.dialedByServiceIsRunning);
    EXPECT_EQ(privilegeCheck.calls, 1u) << "the privilege answer is kept";
  }
}

TEST(Probe, AFailedPrivilegeCheckIsFalseAndAskedAgain) {
  FakeAdmin check({Fail("IsUserAnAdmin returns error code 5"), true, false});
  Privilege privilege(check);
  std::string logged;
  {
    log::Capture capture;
    EXPECT_FALSE(privilege.IsUserAnAdmin());
    logged = capture.Text();
  }
  EXPECT_THAT(logged, ::testing::HasSubstr("level=error msg=\"IsUserAnAdmin returns error code 5\""));
  EXPECT_TRUE(privilege.IsUserAnAdmin());
  EXPECT_TRUE(privilege.IsUserAnAdmin());
  EXPECT_EQ(check.calls, 2u);
}

TEST(Probe, NeedsElevatedServiceIsTheAbsenceOfAdministratorRights) {
  for (const bool admin : {false, true}) {
    FakeAdmin check({admin});
    FakeNetwork network({});
    Privilege privilege(check);
    const Probes probes(privilege, network);
    EXPECT_EQ(probes.NeedsElevatedService(), !admin);
  }
}

TEST(Probe, TheSystemAnswersThePrivilegeCheck) {
  const Result<bool> admin = platform::IsUserAnAdmin();
  ASSERT_TRUE(admin.has_value()) << admin.error().Text();
}

}  // namespace
}  // namespace tolvar::process
