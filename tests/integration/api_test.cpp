// Call of the backend client, over the platform's HTTP transport, against
// the stand-in backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "core/text.h"
#include "integration/backend_fixture.h"
#include "support/env.h"
#include "support/listener.h"

namespace tolvar::test {
namespace {

using devbackend::Answer;
using devbackend::Drop;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Trim(std::string s) {
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

int CountOf(const std::string& text, std::string_view needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class ApiTest : public BackendTest {};

TEST_F(ApiTest, Status200IsDataAndEveryOtherStatusAnEnvelope) {
  const struct {
    int status;
    const char* body;
    Response want;
    const char* data;  // Data as compact JSON, as the backend wrote it
  } cases[] = {
      // keys of the envelope in a 200 reply are payload, nothing else
      {200, R"({"code":7,"reason":"busy"})", {}, R"({"code":7,"reason":"busy"})"},
      {200, R"([1,2.5,"s",true,null,{"n":[3]}])", {}, R"([1,2.5,"s",true,null,{"n":[3]}])"},
      {200, "42", {}, "42"},
      // integers past 2^53 exact, fractions kept, keys in the backend's order
      {200,
       R"({"n":2,"big":9007199254740993,"list":[1,2.0,3]})",
       {},
       R"({"n":2,"big":9007199254740993,"list":[1,2.0,3]})"},
      {201,
       R"({"code":3,"reason":"r","data":{"z":1,"a":18446744073709551615}})",
       {.code = 3, .reason = "r"},
       R"({"z":1,"a":18446744073709551615})"},
      {400, R"({"error":7,"message":"x"})", {.error = 7, .message = "x"}, "null"},
      {404,
       R"({"code":0,"error":7,"reason":"","message":"x","data":null,"extra":1})",
       {.error = 7, .message = "x"},
       "null"},
      {500,
       R"({"code":9,"error":1,"reason":"down","message":"m","data":[2]})",
       {.code = 9, .error = 1, .reason = "down", .message = "m"},
       "[2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.Script("POST", "v3/app/desktop", Answer{.status = c.status, .body = c.body}, 1);
    const Called called = Call("POST", "v3/app/desktop", json{{"support", true}});
    ASSERT_TRUE(called.result.has_value()) << called.result.error().Text();
    EXPECT_EQ(called.result->code, c.want.code);
    EXPECT_EQ(called.result->error, c.want.error);
    EXPECT_EQ(called.result->reason, c.want.reason);
    EXPECT_EQ(called.result->message, c.want.message);
    EXPECT_EQ(called.result->data.dump(), c.data);
    EXPECT_THAT(called.log, Not(HasSubstr("level=error")));
  }
}

TEST_F(ApiTest, AnEmptyOrNonJsonBodyIsADecodingErrorWithTwoLogLines) {
  const struct {
    int status;
    const char* body;
  } cases[] = {{204, ""}, {200, ""}, {200, "not json"}, {500, "<h1>Bad gateway</h1>"}, {400, "[1,"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.Script("GET", "v1/game/play/s", Answer{.status = c.status, .body = c.body}, 1);
    const Called called = Call("GET", "v1/game/play/s", std::nullopt, "t");
    ASSERT_FALSE(called.result.has_value());
    EXPECT_THAT(called.result.error().Text(), HasSubstr("parse error"));
    EXPECT_THAT(called.log,
                HasSubstr("level=error msg=\"API unmarshal response error " + called.result.error().Text()));
    EXPECT_THAT(called.log, HasSubstr("level=error msg=\"API response body " + std::string(c.body) + "\""));
    EXPECT_EQ(CountOf(called.log, "level=error"), 2);
  }
}

// A play reply carries the lent account's encrypted password: neither log
// line of an undecodable reply quotes it.
TEST_F(ApiTest, AnUndecodableReplyIsLoggedWithoutItsPasswords) {
  const struct {
    const char* body;
    const char* logged;
  } cases[] = {
      {R"({"account":{"name":"n","password":"SECRET-1"},"x":)",
       R"({"account":{"name":"n","password":"[redacted]"},"x":)"},
      {R"({"Password" : "SECRET-2\"\\", "PASSWORD":"SECRET-3)",
       R"({"Password" : "[redacted]", "PASSWORD":"[redacted])"},
      {R"({"password":"SECRET-4\q"})", R"({"password":"[redacted]"})"},
      {R"({"password":5,"password)", R"({"password":5,"password)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.Script("POST", "v1/game/g/play", Answer{.status = 200, .body = c.body}, 1);
    const Called called = Call("POST", "v1/game/g/play", json::object(), "t");
    ASSERT_FALSE(called.result.has_value());
    std::string escaped;  // as the log line writes it
    for (const char ch : std::string_view(c.logged)) {
      if (ch == '"' || ch == '\\') escaped += '\\';
      escaped += ch;
    }
    EXPECT_THAT(called.log, HasSubstr("level=error msg=\"API response body " + escaped + "\""));
    EXPECT_THAT(called.log + called.result.error().Text(), Not(HasSubstr("SECRET")));
  }
}

TEST_F(ApiTest, TheUrlIsHostSlashPathUntrimmed) {
  const struct {
    const char* path;
    const char* target;
  } cases[] = {
      {"v3/app/desktop", "/v3/app/desktop"},
      {"/x", "//x"},
      {"v3/hardware/ab?x=1&y", "/v3/hardware/ab?x=1&y"},
      {"", "/"},
  };
  for (const auto& c : cases) {
    const Called called = Call("POST", c.path);
    EXPECT_TRUE(called.result.has_value()) << c.path;
    EXPECT_EQ(Last().target, c.target);
    EXPECT_THAT(called.log, HasSubstr("level=info msg=\"API request url " + server.Url() + c.target + "\""));
  }
}

TEST_F(ApiTest, TheFirstTokenBecomesABearerAuthorization) {
  const struct {
    std::optional<std::string_view> token;
    std::optional<std::string> header;  // as the server reads it: trailing blanks are no part of a value
  } cases[] = {{std::nullopt, std::nullopt}, {"", "Bearer"}, {"t0k.en", "Bearer t0k.en"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Call("GET", "v1/game/play/s", std::nullopt, c.token).result.has_value());
    const std::optional<std::string> got = Last().Header("Authorization");
    EXPECT_EQ(got ? std::optional(Trim(*got)) : std::nullopt, c.header) << c.token.value_or("(none)");
  }
}

TEST_F(ApiTest, SendsACompactJsonBodyAndNoOtherHeaders) {
  const struct {
    const char* method;
    std::optional<json> body;
    const char* sent;
    std::optional<std::string> type;
  } cases[] = {
      {"POST", json{{"hardware", "h\xC3\xBC"}, {"package", ""}, {"n", 1}},
       "{\"hardware\":\"h\xC3\xBC\",\"package\":\"\",\"n\":1}", "application/json"},
      {"POST", std::nullopt, "", std::nullopt},
      {"GET", std::nullopt, "", std::nullopt},
  };
  const std::set<std::string> allowed = {"host",         "user-agent",    "content-length",
                                         "content-type", "authorization", "connection"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.sent);
    ASSERT_TRUE(Call(c.method, "v3/app/desktop", c.body, "t").result.has_value());
    const devbackend::Request got = Last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.sent);
    EXPECT_EQ(got.Header("Content-Type"), c.type);
    if (!c.body) {
      EXPECT_EQ(got.Header("Content-Length").value_or("0"), "0");
    }
    EXPECT_THAT(got.Header("User-Agent").value_or(""), Not(::testing::IsEmpty()));
    for (const auto& [name, value] : got.headers) {
      EXPECT_TRUE(allowed.contains(ToLowerASCII(name))) << name << ": " << value;
    }
  }
}

TEST_F(ApiTest, TransportFailuresAreErrorsWithOneLogLine) {
  RefusingPort closed("127.0.0.1");
  ASSERT_TRUE(closed.Ok());
  server.Script("*", "dropped", Answer{.drop = Drop::kBefore});
  server.Script("*", "cut", Answer{.body = R"({"session":"s-0123456789"})", .drop = Drop::kMidway});
  const std::string port = std::to_string(server.Port());
  const struct {
    const char* name;
    std::string host;
    const char* path;
  } cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed.Port()), "v3/app/desktop"},
      {"unresolvable", "http://no-such-host.invalid", "v3/app/desktop"},
      {"dropped without a reply", server.Url(), "dropped"},
      {"reply cut off", server.Url(), "cut"},
      {"TLS with a plain HTTP server", "https://127.0.0.1:" + port, "v3/app/desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client other(c.host);
    for (const char* method : {"GET", "POST"}) {
      const Called called = CallWith(other.api, method, c.path);
      ASSERT_FALSE(called.result.has_value());
      EXPECT_THAT(called.result.error().Text(), HasSubstr(c.host));
      EXPECT_THAT(called.log,
                  HasSubstr("level=error msg=\"API make request error " + std::string(method) + " " + c.host));
      EXPECT_EQ(CountOf(called.log, "level=error"), 1) << called.log;
    }
  }
}

// No overall time-out, but a bound on every wait: connecting, and each
// stretch without a byte. The error names the host and what was waited for.
TEST_F(ApiTest, AWaitPastItsLimitIsAnErrorNamingTheHostAndTheStep) {
  using namespace std::chrono_literals;
  const platform::TransferLimits limits{.connect = 1500ms, .stall = 1s};
  FullPort full;
  ASSERT_TRUE(full.Ok());
  server.Script("*", "held", Answer{.hold = true});
  server.Script("*", "stalled", Answer{.body = R"({"session":"s-0123456789"})", .transfer = {.stall = 5}});
  const std::string here = "127.0.0.1:" + std::to_string(server.Port());
  const std::string nowhere = "127.0.0.1:" + std::to_string(full.Port());
  const struct {
    const char* name;
    std::string host;
    const char* path;
    std::string error;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"no connection", "http://" + nowhere, "v3/app/desktop", "no connection to " + nowhere + " within 1500 ms",
       limits.connect},
      {"no answer", server.Url(), "held", "no answer from " + here + " for 1 s", limits.stall},
      {"a body that stops", server.Url(), "stalled", "no more of the answer from " + here + " for 1 s", limits.stall},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + method);
      Client other(c.host, limits);
      const auto start = std::chrono::steady_clock::now();
      const Called called = CallWith(other.api, method, c.path);
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_FALSE(called.result.has_value());
      EXPECT_EQ(called.result.error().Text(), std::string(method) + " " + c.host + "/" + c.path + ": " + c.error);
      EXPECT_EQ(CountOf(called.log, "level=error"), 1) << called.log;
      EXPECT_GE(took, c.limit);
      // libcurl looks at an idle transfer about once a second.
      EXPECT_LT(took, c.limit + 3s);
    }
  }
}

// A reply that keeps coming, however slowly, is no stall; one larger than
// the reply limit is refused, announced or not, without taking it whole.
TEST_F(ApiTest, ASlowReplyArrivesAndAHugeOneIsRefused) {
  using namespace std::chrono_literals;
  Client patient(server.Url(), {.stall = 1s});
  const std::string slow = R"({"a":"123456789"})";
  server.Script("POST", "slow", Answer{.body = slow, .transfer = {.rate = 6}}, 1);
  const auto start = std::chrono::steady_clock::now();
  const Called called = CallWith(patient.api, "POST", "slow");
  ASSERT_TRUE(called.result.has_value()) << called.result.error().Text();
  EXPECT_EQ(called.result->data.dump(), slow);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s) << "17 bytes at 6 a second, past the stall limit";

  constexpr std::uint64_t kHuge = 100 * 1024 * 1024;
  const devbackend::Stream huge{.size = kHuge,
                                .read = [](std::uint64_t, std::span<char> out) { std::ranges::fill(out, ' '); }};
  for (const devbackend::Framing framing : {devbackend::Framing::kLength, devbackend::Framing::kChunked}) {
    SCOPED_TRACE(framing == devbackend::Framing::kLength ? "announced" : "chunked");
    server.Script("GET", "huge", Answer{.stream = huge, .transfer = {.framing = framing}}, 1);
    const Called refused = Call("GET", "huge");
    ASSERT_FALSE(refused.result.has_value());
    EXPECT_EQ(refused.result.error().Text(),
              "GET " + server.Url() + "/huge: the reply is larger than the limit of 16 MiB");
  }
}

TEST_F(ApiTest, FollowsRedirectsAsBrowsersDo) {
  const std::string absolute = server.Url() + "/r/new";
  const struct {
    const char* method;
    int status;
    std::string location;
    const char* then;  // method of the second request
    bool body;         // whether the second request carries the body again
  } cases[] = {
      {"GET", 302, "/r/new", "GET", false},  {"GET", 301, "new", "GET", false},  // relative to /r/old
      {"POST", 302, "/r/new", "GET", false}, {"POST", 303, absolute, "GET", false},
      {"POST", 307, "/r/new", "POST", true}, {"POST", 308, absolute, "POST", true},
  };
  server.Script("*", "r/new", Answer{.body = R"({"ok":1})"});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " " + c.location);
    server.Script("*", "r/old", Answer{.status = c.status, .headers = {{"Location", c.location}}}, 1);
    const std::optional<json> body =
        std::string_view(c.method) == "POST" ? std::optional(json{{"a", 1}}) : std::nullopt;
    const std::size_t before = server.Requests().size();
    const Called called = Call(c.method, "r/old", body, "t");
    ASSERT_TRUE(called.result.has_value()) << called.result.error().Text();
    EXPECT_EQ(called.result->data.dump(), R"({"ok":1})");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    const devbackend::Request& second = requests.back();
    EXPECT_EQ(second.method, c.then);
    EXPECT_EQ(second.target, "/r/new");
    EXPECT_EQ(second.body, c.body ? R"({"a":1})" : "");
    EXPECT_EQ(second.Header("Authorization"), "Bearer t") << "same origin";
  }
}

TEST_F(ApiTest, CredentialsStayWithTheirOrigin) {
  server.Script("*", "r/new", Answer{.body = "{}"});
  server.Script(
      "GET", "r/old",
      Answer{.status = 302, .headers = {{"Location", "http://localhost:" + std::to_string(server.Port()) + "/r/new"}}});
  ASSERT_TRUE(Call("GET", "r/old", std::nullopt, "t").result.has_value());
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer t");
  EXPECT_EQ(requests[1].Header("Authorization"), std::nullopt);
}

TEST_F(ApiTest, CookiesLiveAsLongAsTheClient) {
  server.Script("POST", "login", Answer{.headers = {{"Set-Cookie", "sid=abc; Path=/"}}, .body = "{}"}, 1);
  server.Script("GET", "r/old",
                Answer{.status = 302, .headers = {{"Location", "/r/new"}, {"Set-Cookie", "hop=1; Path=/"}}}, 1);
  server.Script("*", "r/new", Answer{.body = "{}"});

  ASSERT_TRUE(Call("POST", "login").result.has_value());
  EXPECT_EQ(Last().Header("Cookie"), std::nullopt);
  ASSERT_TRUE(Call("POST", "v3/app/desktop").result.has_value());
  EXPECT_EQ(Last().Header("Cookie"), "sid=abc");

  // A cookie set on a redirect reaches the next hop once.
  ASSERT_TRUE(Call("GET", "r/old").result.has_value());
  const std::string cookies = Last().Header("Cookie").value_or("");
  EXPECT_EQ(CountOf(cookies, "sid=abc"), 1) << cookies;
  EXPECT_EQ(CountOf(cookies, "hop=1"), 1) << cookies;

  Client fresh(server.Url());
  ASSERT_TRUE(CallWith(fresh.api, "POST", "v3/app/desktop").result.has_value());
  EXPECT_EQ(Last().Header("Cookie"), std::nullopt);
}

TEST_F(ApiTest, ReusesItsConnection) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Call("POST", "v3/app/desktop").result.has_value());
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_EQ(requests[1].connection, requests[2].connection);
}

TEST_F(ApiTest, ServesManyThreadsAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kCalls = 8;
  // The stand-in answers an unknown path with an envelope naming it, so
  // every thread can tell that it got its own reply.
  server.Script("POST", "slow/*/*",
                Answer{.status = 404, .body = R"({"message":"slow"})", .delay = std::chrono::milliseconds(20)});
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int n = 0; n < kCalls; ++n) {
        const std::string path = (n % 2 ? "echo/" : "slow/") + std::to_string(t) + "/" + std::to_string(n);
        const Result<Response> r = client->api.Call("POST", path, json{{"t", t}, {"n", n}});
        const std::string want = n % 2 ? "no endpoint POST /" + path : "slow";
        if (!r)
          failures[t].push_back(path + ": " + r.error().Text());
        else if (r->message != want)
          failures[t].push_back(path + ": got " + r->message);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_THAT(f, ::testing::IsEmpty());
  std::set<std::string> bodies;
  for (const auto& r : server.Requests()) bodies.insert(r.body);
  EXPECT_EQ(bodies.size(), std::size_t{kThreads * kCalls});
}

TEST_F(ApiTest, TakesItsProxyFromTheEnvironment) {
  RefusingPort closed("127.0.0.1");
  ASSERT_TRUE(closed.Ok());
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed.Port());
  const struct {
    const char* name;
    std::string httpProxy;
    std::optional<std::string> noProxy;
    std::string host;
    std::vector<std::string> targets;  // as the stand-in may receive it
  } cases[] = {
      {"through the proxy",
       server.Url(),
       std::nullopt,
       "http://backend.invalid",
       {"http://backend.invalid/v3/app/desktop", "http://backend.invalid:80/v3/app/desktop"}},
      {"around it", dead_proxy, "localhost,127.0.0.1", server.Url(), {"/v3/app/desktop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Upper case first: Windows' names are the same in either case. The same
    // proxy for both schemes: Wine's WinHTTP reads no list by scheme.
    const ScopedEnv https_proxy_upper("HTTPS_PROXY", std::nullopt);
    const ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    const ScopedEnv all_proxy("all_proxy", std::nullopt);
    const ScopedEnv http_proxy("http_proxy", c.httpProxy);
    const ScopedEnv https_proxy("https_proxy", c.httpProxy);
    const ScopedEnv no_proxy("no_proxy", c.noProxy);
    Client proxied(c.host);
    const Called called = CallWith(proxied.api, "POST", "v3/app/desktop");
    ASSERT_TRUE(called.result.has_value()) << called.result.error().Text();
    EXPECT_THAT(c.targets, ::testing::Contains(Last().target));
  }
}

}  // namespace
}  // namespace tolvar::test
