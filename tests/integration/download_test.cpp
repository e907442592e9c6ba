// The update's download over the platform's transport, against the
// stand-in backend, and against raw answers where the stand-in can't give
// them.
#include "install/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <functional>

#include "integration/backend_fixture.h"
#include "platform/download.h"
#include "support/env.h"
#include "support/fakes.h"
#include "support/files.h"
#include "support/raw_server.h"

namespace tolvar::install {
namespace {

namespace fs = std::filesystem;
using devbackend::Answer;
using devbackend::Drop;
using ::testing::HasSubstr;

constexpr std::string_view kPath = "app/update/21";
constexpr std::uint64_t kMiB = 1024 * 1024;

// Bytes in which a piece out of place shows; more than one write buffer.
std::string Bytes(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 88172645u;
  for (char& b : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<char>(x);
  }
  return out;
}

std::string RangeOf(std::size_t first, std::size_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
}

struct Got {
  Result<> result;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};

// Free space enough for any download of these tests.
const test::FakeDisk kRoomy{std::uint64_t{1} << 40};

Got GetInto(const std::string& url, const fs::path& file, SizeLimit limit = {},
            const platform::DiskSpace& disk = kRoomy, const platform::TransferLimits& transfer = {}) {
  DownloadProgress progress;
  Result<> result = NewDownloader(platform::NewDownloadTransport(transfer), disk)->Get(url, file, progress, limit);
  return {std::move(result), progress.received.load(), progress.total.load()};
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Result<void> started = server.Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
  }

  Got Get(SizeLimit limit = {}, const platform::DiskSpace& disk = kRoomy) {
    return GetInto(server.Url() + "/" + std::string(kPath), file, limit, disk);
  }
  // The Range header of each request for the file ("" when none).
  std::vector<std::string> Ranges() const {
    std::vector<std::string> out;
    for (const devbackend::Request& r : server.Requests()) {
      if (r.target == "/" + std::string(kPath)) out.push_back(r.Header("Range").value_or(""));
    }
    return out;
  }

  devbackend::Server server{test::DevConfig()};
  test::TempDir dir;
  fs::path file = dir / "update.zip";
  const std::string body = Bytes(300 * 1024 + 5);
};

TEST_F(DownloadTest, WritesTheWholeBody) {
  const struct {
    const char* name;
    std::string path;
    std::function<void(devbackend::Server&, const std::string&)> script;
    std::string expected;
  } cases[] = {
      {"a body", "/app/update/21", [](auto& s, const std::string& b) { s.Script("GET", kPath, Answer{.body = b}); },
       body},
      {"no bytes", "/app/update/21", [](auto& s, const std::string&) { s.Script("GET", kPath, Answer{}); }, ""},
      {"after redirects", "/app/latest",
       [](auto& s, const std::string& b) {
         s.Script("GET", "app/latest", Answer{.status = 302, .headers = {{"Location", "/app/moved"}}, .body = "moved"});
         s.Script("GET", "app/moved", Answer{.status = 301, .headers = {{"Location", "update/21"}}});
         s.Script("GET", kPath, Answer{.body = b});
       },
       body},
  };
  for (const auto& c : cases) {
    server.Reset();
    c.script(server, body);
    const fs::path target = dir / c.name;
    const Got got = GetInto(server.Url() + c.path, target);
    ASSERT_TRUE(got.result.has_value()) << c.name << ": " << got.result.error().Text();
    EXPECT_EQ(test::ReadFile(target), c.expected) << c.name;
    EXPECT_EQ(got.received, c.expected.size()) << c.name;
    EXPECT_EQ(got.total, c.expected.size()) << c.name;
  }
}

// Nothing of an error answer reaches the file: a missing one is not made, a
// partial one keeps its bytes for a later resume.
TEST_F(DownloadTest, AnErrorAnswerLeavesTheFileAsItWas) {
  const struct {
    const char* name;
    Answer answer;
    const char* error;
  } cases[] = {
      {"404", Answer{.status = 404, .body = R"({"error":"not found"})"}, "status 404"},
      {"500", Answer{.status = 500, .body = "it broke"}, "status 500"},
      {"a redirect without a place", Answer{.status = 302}, "status 302"},
      {"a range that is not the rest",
       Answer{.status = 206, .headers = {{"Content-Range", RangeOf(1, 3)}}, .body = "bc"}, "not the bytes from"},
      {"a range that stops short", Answer{.status = 206, .headers = {{"Content-Range", "bytes 3-4/9"}}, .body = "de"},
       "not the bytes from"},
  };
  for (const auto& c : cases) {
    for (const bool partial : {false, true}) {
      const std::string what = std::string(c.name) + (partial ? ", partial file" : ", no file");
      server.Reset();
      server.Script("GET", kPath, c.answer);
      fs::remove(file);
      if (partial) test::WriteFile(file, "abc");
      const Got got = Get();
      ASSERT_FALSE(got.result.has_value()) << what;
      EXPECT_THAT(got.result.error().Text(), HasSubstr(c.error)) << what;
      EXPECT_EQ(fs::exists(file), partial) << what;
      if (partial) {
        EXPECT_EQ(test::ReadFile(file), "abc") << what;
      }
    }
  }
}

TEST_F(DownloadTest, ResumesAPartialFile) {
  const std::size_t held = 100 * 1024 + 3;
  test::WriteFile(file, body.substr(0, held));
  server.Script(
      "GET", kPath,
      Answer{.status = 206, .headers = {{"Content-Range", RangeOf(held, body.size())}}, .body = body.substr(held)});
  const Got got = Get();
  ASSERT_TRUE(got.result.has_value()) << got.result.error().Text();
  EXPECT_EQ(test::ReadFile(file), body);
  EXPECT_EQ(got.received, body.size());
  EXPECT_EQ(got.total, body.size());
  EXPECT_THAT(Ranges(), ::testing::ElementsAre("bytes=" + std::to_string(held) + "-"));
}

TEST_F(DownloadTest, RewritesTheFileWhenTheServerSendsItWhole) {
  test::WriteFile(file, "stale bytes of an older file");
  server.Script("GET", kPath, Answer{.body = body});
  const Got got = Get();
  ASSERT_TRUE(got.result.has_value()) << got.result.error().Text();
  EXPECT_EQ(test::ReadFile(file), body);
  EXPECT_EQ(got.received, body.size());
  EXPECT_EQ(got.total, body.size());
  EXPECT_THAT(Ranges(), ::testing::ElementsAre("bytes=28-"));
}

TEST_F(DownloadTest, AFileThatIsWholeAlreadyStaysAsItIs) {
  test::WriteFile(file, body);
  server.Script("GET", kPath,
                Answer{.status = 416, .headers = {{"Content-Range", "bytes */" + std::to_string(body.size())}}});
  const Got got = Get();
  ASSERT_TRUE(got.result.has_value()) << got.result.error().Text();
  EXPECT_EQ(test::ReadFile(file), body);
  EXPECT_EQ(got.received, body.size());
  EXPECT_EQ(got.total, body.size());

  // A file longer than the whole is not.
  test::AppendFile(file, "more");
  EXPECT_FALSE(Get().result.has_value());
  EXPECT_EQ(test::ReadFile(file), body + "more");
}

// The stand-in cuts a body after its first half.
TEST_F(DownloadTest, ResumesACutTransfer) {
  const std::size_t half = body.size() / 2;
  server.Script("GET", kPath, Answer{.body = body, .drop = Drop::kMidway}, 1);
  server.Script(
      "GET", kPath,
      Answer{.status = 206, .headers = {{"Content-Range", RangeOf(half, body.size())}}, .body = body.substr(half)});
  const Got got = Get();
  ASSERT_TRUE(got.result.has_value()) << got.result.error().Text();
  EXPECT_EQ(test::ReadFile(file), body);
  EXPECT_EQ(got.received, body.size());
  EXPECT_EQ(got.total, body.size());
  EXPECT_THAT(Ranges(), ::testing::ElementsAre("", "bytes=" + std::to_string(half) + "-"));
}

TEST_F(DownloadTest, GivesUpOnCuts) {
  const struct {
    const char* name;
    Answer answer;
    std::size_t requests;
    const char* error;
  } cases[] = {
      {"cut before a byte came", Answer{.body = body, .drop = Drop::kBefore}, 1, ""},
      {"cut after each half", Answer{.body = body, .drop = Drop::kMidway}, 1 + kDownloadResumes, "resumed 3 times"},
  };
  for (const auto& c : cases) {
    server.Reset();
    fs::remove(file);
    server.Script("GET", kPath, c.answer);
    const Got got = Get();
    ASSERT_FALSE(got.result.has_value()) << c.name;
    EXPECT_THAT(got.result.error().Text(), HasSubstr(c.error)) << c.name;
    EXPECT_EQ(Ranges().size(), c.requests) << c.name;
  }
}

// A transfer that stops moving is a transport failure: resumed with a range
// once bytes have arrived, the error when none did.
TEST_F(DownloadTest, ResumesAStalledTransferButNotOneThatNeverMoved) {
  const platform::TransferLimits limits{.stall = std::chrono::seconds(1)};
  const std::string url = server.Url() + "/" + std::string(kPath);
  // The stand-in's own resource, whose first answer stops.
  const std::uint64_t stalled = 100 * 1024;
  devbackend::UpdateSettings settings{.size = body.size()};
  settings.resource.transfer.stall = stalled;
  settings.resource.cutTimes = 1;
  server.SetUpdate(settings);
  std::string resource(body.size(), '\0');
  devbackend::ResourceBytes(0, resource);
  const Got got = GetInto(url, file, {}, kRoomy, limits);
  ASSERT_TRUE(got.result.has_value()) << got.result.error().Text();
  EXPECT_TRUE(test::ReadFile(file) == resource);
  EXPECT_THAT(Ranges(), ::testing::ElementsAre("", "bytes=" + std::to_string(stalled) + "-"));

  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const struct {
    const char* name;
    Answer answer;
    std::string error;
  } cases[] = {
      {"no answer", Answer{.hold = true}, "no answer from " + host + " for 1 s"},
      {"a head without body", Answer{.body = body, .transfer = {.stall = 0}},
       "no more of the answer from " + host + " for 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Reset();
    fs::remove(file);
    server.Script("GET", kPath, c.answer);
    const Got never = GetInto(url, file, {}, kRoomy, limits);
    ASSERT_FALSE(never.result.has_value());
    EXPECT_EQ(never.result.error().Text(), c.error);
    EXPECT_EQ(Ranges().size(), 1u);
  }
}

TEST_F(DownloadTest, KeepsToTheLimit) {
  server.Script("GET", kPath, Answer{.body = body});
  const Got over = Get(SizeLimit::Both(body.size() - 1));
  ASSERT_FALSE(over.result.has_value());
  EXPECT_THAT(over.result.error().Text(), HasSubstr("limit of " + std::to_string(body.size() - 1)));
  EXPECT_FALSE(fs::exists(file));

  // The limit of unannounced lengths is not this answer's.
  EXPECT_FALSE(Get({.announced = body.size() - 1}).result.has_value());
  EXPECT_TRUE(Get({.unannounced = 1}).result.has_value());

  const Got exact = Get(SizeLimit::Both(body.size()));
  ASSERT_TRUE(exact.result.has_value()) << exact.result.error().Text();
  EXPECT_EQ(test::ReadFile(file), body);
}

// The free space counts against the bytes still to come: a resumed file's
// rest, a rewritten file's whole less what the file held.
TEST_F(DownloadTest, NeedsTheFreeSpaceForWhatIsAnnounced) {
  const std::size_t held = 100 * 1024;
  const Answer whole{.body = body};
  const Answer rest{
      .status = 206, .headers = {{"Content-Range", RangeOf(held, body.size())}}, .body = body.substr(held)};
  const struct {
    const char* name;
    Answer answer;
    bool partial;  // the file holds the first `held` bytes
    std::uint64_t free;
    const char* error;  // "" for success
  } cases[] = {
      {"room for the whole", whole, false, body.size(), ""},
      {"a byte short", whole, false, body.size() - 1, "not enough disk space: 0 MiB free, 1 needed"},
      {"room for the rest", rest, true, body.size() - held, ""},
      {"a byte short of the rest", rest, true, body.size() - held - 1, "not enough disk space"},
      {"rewritten, counting the held bytes", whole, true, body.size() - held, ""},
      {"rewritten, a byte short", whole, true, body.size() - held - 1, "not enough disk space"},
  };
  for (const auto& c : cases) {
    server.Reset();
    server.Script("GET", kPath, c.answer);
    fs::remove(file);
    if (c.partial) test::WriteFile(file, body.substr(0, held));
    const test::FakeDisk disk(c.free);
    const Got got = Get({}, disk);
    EXPECT_EQ(got.result.has_value(), *c.error == '\0') << c.name;
    if (*c.error != '\0') {
      ASSERT_FALSE(got.result.has_value()) << c.name;
      EXPECT_THAT(got.result.error().Text(), HasSubstr(c.error)) << c.name;
      EXPECT_EQ(fs::exists(file), c.partial) << c.name;
      if (c.partial) {
        EXPECT_EQ(test::ReadFile(file), body.substr(0, held)) << c.name << ": the file stays as it was";
      }
    } else {
      EXPECT_EQ(test::ReadFile(file), body) << c.name;
    }
    EXPECT_THAT(disk.Asked(), ::testing::Each(dir.path())) << c.name;
    EXPECT_FALSE(disk.Asked().empty()) << c.name;
  }

  // Whatever the system can't tell fails the download.
  server.Reset();
  server.Script("GET", kPath, whole);
  fs::remove(file);
  const test::FakeDisk broken(Fail("the free space of the folder: no such device"));
  const Got got = Get({}, broken);
  ASSERT_FALSE(got.result.has_value());
  EXPECT_THAT(got.result.error().Text(), HasSubstr("no such device"));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(DownloadTest, NeedsAFileInAFolderThatExists) {
  server.Script("GET", kPath, Answer{.body = body});
  fs::create_directory(dir / "folder");
  for (const fs::path& target : {dir / "missing" / "update.zip", dir / "folder"}) {
    const Got got = GetInto(server.Url() + "/" + std::string(kPath), target);
    ASSERT_FALSE(got.result.has_value()) << target;
    EXPECT_THAT(got.result.error().Text(), HasSubstr(target.filename().string())) << target;
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(Ranges().empty());
}

TEST_F(DownloadTest, TakesItsProxyFromTheEnvironment) {
  // As the backend client's test does: the same proxy for both schemes, for
  // Wine's WinHTTP.
  const test::ScopedEnv https_proxy_upper("HTTPS_PROXY", std::nullopt);
  const test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  const test::ScopedEnv all_proxy("all_proxy", std::nullopt);
  const test::ScopedEnv no_proxy("no_proxy", std::nullopt);
  const test::ScopedEnv http_proxy("http_proxy", server.Url());
  const test::ScopedEnv https_proxy("https_proxy", server.Url());
  server.Script("GET", kPath, Answer{.body = body});
  const Got got = GetInto("http://files.invalid/app/update/21", file);
  ASSERT_TRUE(got.result.has_value()) << got.result.error().Text();
  EXPECT_EQ(test::ReadFile(file), body);
  const std::vector<devbackend::Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].target, ::testing::StartsWith("http://files.invalid"));
}

// A body without Content-Length ends with the connection, or with its last
// chunk; the size is known only at the end.
TEST(DownloadRaw, BodiesOfUnannouncedLength) {
  const std::string body = Bytes(700 * 1024);
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += 100'000) {
    const std::string piece = body.substr(at, 100'000);
    char size[16];
    const auto end = std::to_chars(size, size + sizeof size, piece.size(), 16).ptr;
    chunked += std::string(size, end) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"ended by the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body},
      {"chunked", chunked},
  };
  const test::TempDir dir;
  for (const auto& c : cases) {
    const test::RawServer server({c.answer});
    // No length, nothing to weigh the free space against.
    const test::FakeDisk full(0);
    const Got got = GetInto(server.Url("/update.zip"), dir / c.name, {}, full);
    ASSERT_TRUE(got.result.has_value()) << c.name << ": " << got.result.error().Text();
    EXPECT_EQ(test::ReadFile(dir / c.name), body) << c.name;
    EXPECT_EQ(got.received, body.size()) << c.name;
    EXPECT_EQ(got.total, body.size()) << c.name;
  }
}

TEST(DownloadRaw, KeepsToTheLimitOfAnUnannouncedLength) {
  const std::string body = Bytes(700 * 1024);
  const test::RawServer server({"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body});
  const test::TempDir dir;
  const std::uint64_t limit = 300 * 1024;
  const Got got = GetInto(server.Url("/update.zip"), dir / "update.zip", {.unannounced = limit});
  ASSERT_FALSE(got.result.has_value());
  EXPECT_THAT(got.result.error().Text(), HasSubstr("limit of " + std::to_string(limit)));
  EXPECT_LE(fs::file_size(dir / "update.zip"), limit);
  EXPECT_EQ(test::ReadFile(dir / "update.zip"), body.substr(0, fs::file_size(dir / "update.zip")));
  // Going over the limit is no cut to resume.
  EXPECT_EQ(server.Requests().size(), 1u);
}

// The figures in MiB: what is free rounded down, what is needed up. The
// answer's body never comes.
TEST(DownloadRaw, TooLittleSpaceFailsBeforeTheBody) {
  const test::RawServer server({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(5 * kMiB - 1) + "\r\n\r\nabc"});
  const test::TempDir dir;
  const test::FakeDisk disk(3 * kMiB + kMiB / 2);
  const Got got = GetInto(server.Url("/update.zip"), dir / "update.zip", {}, disk);
  ASSERT_FALSE(got.result.has_value());
  EXPECT_EQ(got.result.error().Text(), "not enough disk space: 3 MiB free, 5 needed");
  EXPECT_FALSE(fs::exists(dir / "update.zip"));
}

// What HTTP's framing keeps a server from sending, a transport could still
// hand on: no body runs past the length its answer announced.
TEST(DownloadOverrun, ABodyStopsAtItsAnnouncedLength) {
  class Overrunning final : public platform::DownloadTransport {
   public:
    Result<> Get(std::string_view, std::uint64_t, platform::BodySink& sink) override {
      if (!sink.Head({.status = 200, .length = 3}) || !sink.Body("abcdef", 6)) return Fail("the sink refused");
      return {};
    }
  };
  const test::TempDir dir;
  DownloadProgress progress;
  const Result<> got = NewDownloader(std::make_unique<Overrunning>(), kRoomy)->Get("x", dir / "f", progress);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().Text(), HasSubstr("the body ran past its announced 3 bytes"));
}

// Bytes that the stand-in can't mismatch: a range and a length that
// disagree leave the file as it was.
TEST(DownloadRaw, ARangeMustBeAsLongAsAnnounced) {
  const test::RawServer server(
      {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-9/10\r\n"
       "Content-Length: 3\r\nConnection: close\r\n\r\ndef"});
  const test::TempDir dir;
  test::WriteFile(dir / "update.zip", "abc");
  const Got got = GetInto(server.Url("/update.zip"), dir / "update.zip");
  ASSERT_FALSE(got.result.has_value());
  EXPECT_THAT(got.result.error().Text(), HasSubstr("announced 3 bytes"));
  EXPECT_EQ(test::ReadFile(dir / "update.zip"), "abc");
}

}  // namespace
}  // namespace tolvar::install
