// A request as the server reads it from a connection's bytes, in memory:
// the limits, the refusals, the end of the bytes, and what a request leaves
// for the next one.
#include <gtest/gtest.h>

#include "http/server.h"

namespace tolvar::http {
namespace {

using Outcome = Received::Outcome;

constexpr std::uint16_t kPort = 14201;
const std::string kHost = "Host: 127.0.0.1:14201\r\n";

// A GET whose head is exactly `size` bytes.
std::string HeadOf(std::size_t size) {
  const std::string bare = "GET /app HTTP/1.1\r\n" + kHost + "X-Pad: \r\n\r\n";
  return "GET /app HTTP/1.1\r\n" + kHost + "X-Pad: " + std::string(size - bare.size(), 'p') + "\r\n\r\n";
}

TEST(ReadRequest, Outcomes) {
  const std::string post = "POST /app/install HTTP/1.1\r\n" + kHost;
  const struct {
    std::string name;
    std::string bytes;
    Outcome outcome;
    int status;
  } cases[] = {
      {"a head of 4,096 bytes", HeadOf(kHeadLimit), Outcome::kRequest, 0},
      {"a head of 4,097 bytes", HeadOf(kHeadLimit + 1), Outcome::kRefused, 431},
      {"a head over 4,096 bytes with a body behind it",
       post + "Content-Length: 2\r\nX-Pad: " + std::string(kHeadLimit, 'p') + "\r\n\r\nab", Outcome::kRefused, 431},
      {"a body of 4 MiB", post + "Content-Length: 4194304\r\n\r\n" + std::string(kBodyLimit, 'b'), Outcome::kRequest,
       0},
      {"a body of 4 MiB + 1, announced", post + "Content-Length: 4194305\r\n\r\n", Outcome::kRefused, 413},
      {"a chunked body over the limit",
       post + "Transfer-Encoding: chunked\r\n\r\n400001\r\n" + std::string(kBodyLimit + 1, 'c') + "\r\n0\r\n\r\n",
       Outcome::kRefused, 413},
      {"no version", "GET /app\r\n" + kHost + "\r\n", Outcome::kRefused, 400},
      {"a bare LF", "GET /app HTTP/1.1\nHost: 127.0.0.1:14201\n\n", Outcome::kRefused, 400},
      {"two lengths", post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", Outcome::kRefused, 400},
      {"a bad chunk", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", Outcome::kRefused, 400},
      {"nothing", "", Outcome::kClosed, 0},
      {"half a head", "GET /app HTTP/1.1\r\nHo", Outcome::kClosed, 0},
      {"half a body", post + "Content-Length: 100\r\n\r\nabc", Outcome::kClosed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Received r = ReadRequest(c.bytes, kPort);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(ReadRequest, RequestsOneAfterAnother) {
  const std::string first = "POST /game/7/play?x=1 HTTP/1.1\r\n" + kHost +
                            "Authorization: Bearer a\r\nauthorization: Bearer b\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n";
  const std::string second = "GET /app HTTP/1.0\r\n" + kHost + "\r\n";
  const std::string bytes = first + second;

  const Received a = ReadRequest(bytes, kPort);
  ASSERT_EQ(a.outcome, Outcome::kRequest);
  EXPECT_EQ(a.request.method, "POST");
  EXPECT_EQ(a.request.target, "/game/7/play?x=1");
  EXPECT_EQ(a.request.version, 11u);
  EXPECT_EQ(a.request.headers, (Fields{{"Host", "127.0.0.1:14201"},
                                       {"Authorization", "Bearer a"},
                                       {"authorization", "Bearer b"},
                                       {"Transfer-Encoding", "chunked"}}));
  EXPECT_EQ(a.request.body, "abcde");
  EXPECT_EQ(a.request.localPort, kPort);
  EXPECT_TRUE(a.keepAlive);
  EXPECT_FALSE(a.interim);
  EXPECT_EQ(a.used, first.size());

  const Received b = ReadRequest(std::string_view(bytes).substr(a.used), kPort);
  ASSERT_EQ(b.outcome, Outcome::kRequest);
  EXPECT_EQ(b.request.version, 10u);
  EXPECT_FALSE(b.keepAlive) << "HTTP/1.0 without keep-alive";
  EXPECT_EQ(b.used, second.size());
}

TEST(ReadRequest, ExpectContinueSendsTheGoAheadBeforeTheBody) {
  const std::string head =
      "POST /app/install HTTP/1.1\r\n" + kHost + "Expect: 100-Continue\r\nContent-Length: 4\r\n\r\n";
  const Received r = ReadRequest(head + "body", kPort);
  ASSERT_EQ(r.outcome, Outcome::kRequest);
  EXPECT_TRUE(r.interim);
  EXPECT_EQ(r.request.body, "body");

  const Received bodiless = ReadRequest("GET /app HTTP/1.1\r\n" + kHost + "Expect: 100-continue\r\n\r\n", kPort);
  ASSERT_EQ(bodiless.outcome, Outcome::kRequest);
  EXPECT_FALSE(bodiless.interim) << "no body to wait for";
}

}  // namespace
}  // namespace tolvar::http
