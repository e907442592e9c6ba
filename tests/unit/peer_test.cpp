#include "platform/peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/folders.h"
#include "support/listener.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace tolvar::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string At(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The closed port says nothing listens. The open one is this test program's
// own: on Linux it passes only as root; under Wine the owner reads as process
// 0 and the check fails, on Windows it passes.
TEST(Peer, RealListeners) {
  test::Listener open("127.0.0.1");
  test::RefusingPort closed("127.0.0.1");
  ASSERT_TRUE(open.Ok() && closed.Ok());

  const Result<> none = SystemListeners().ElevatedPeer(closed.Port());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "nothing listens on " + At(closed.Port()));

  const Result<> found = SystemListeners().ElevatedPeer(open.Port());
#ifdef _WIN32
  if (!found) {
    EXPECT_THAT(found.error().Text(), HasSubstr("the listener on " + At(open.Port())));
    EXPECT_THAT(found.error().Text(), Not(HasSubstr("nothing listens")));
  }
#else
  if (::geteuid() == 0) {
    EXPECT_TRUE(found.has_value()) << found.error().Text();
  } else {
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().Text(),
              "the listener on " + At(open.Port()) + " runs as user " + std::to_string(::geteuid()) + ", not as root");
  }
#endif
}

TEST(Peer, FindTcpListener) {
  constexpr std::string_view kHeading =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  auto row = [](std::string_view local, std::string_view state, int uid, int inode) {
    return "   0: " + std::string(local) + " 00000000:0000 " + std::string(state) +
           " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + "        0 " + std::to_string(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
  };
  // 14202 is 377A.
  const struct {
    const char* name;
    std::string rows;
    std::optional<TcpListener> found;
  } cases[] = {
      {"on 127.0.0.1", row("0100007F:377A", "0A", 0, 501), TcpListener{0, 501}},
      {"on 0.0.0.0", row("00000000:377A", "0A", 1000, 502), TcpListener{1000, 502}},
      {"127.0.0.1 before 0.0.0.0", row("00000000:377A", "0A", 1000, 503) + row("0100007F:377A", "0A", 0, 504),
       TcpListener{0, 504}},
      {"another port", row("0100007F:3779", "0A", 0, 505), std::nullopt},
      {"another address", row("0200007F:377A", "0A", 0, 506), std::nullopt},
      {"a connection, not a listener",
       "   1: 0100007F:377A 0100007F:B2C4 01 00000000:00000000 00:00000000 00000000     0        0 507 1\n",
       std::nullopt},
      {"a cut row", "   0: 0100007F:377A 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n",
       std::nullopt},
      {"no rows", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<TcpListener> found = FindTcpListener(std::string(kHeading) + c.rows, 14202);
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.name;
    if (!found) continue;
    EXPECT_EQ(found->uid, c.found->uid) << c.name;
    EXPECT_EQ(found->inode, c.found->inode) << c.name;
  }
}

#ifndef _WIN32

// A root listener held by another program is refused by name. Needs root: a
// normal user's listener is refused before its program is looked at.
TEST(Peer, RootListenerOfAnotherProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::uint16_t port = ntohs(addr.sin_port);

  // sleep inherits the listening socket; this process lets go of it.
  char sleep[] = "/bin/sleep", seconds[] = "30";
  char* argv[] = {sleep, seconds, nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, sleep, nullptr, nullptr, argv, environ), 0);
  ::close(fd);

  const Result<> found = SystemListeners().ElevatedPeer(port);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Text(), "the listener on " + At(port) + " is " + PathText(std::filesystem::canonical(sleep)) +
                                      ", not this program");
}

#endif

}  // namespace
}  // namespace tolvar::platform
