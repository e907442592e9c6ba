#include "install/locations.h"
#include "install/version.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "support/env.h"
#include "support/fakes.h"
#include "support/install.h"

namespace tolvar::install {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;
using ::testing::HasSubstr;

// The install locations and the version check.
class InstallObjectsTest : public ::testing::Test {
 protected:
  InstallObjectsTest() {
    config.service.version = {.name = "2.0", .code = 20};
    config.api.host = "http://backend";
  }

  fs::path Install() const { return dir.path() / "local" / "Tolvar"; }

  test::TempDir dir;
  Config config;
  test::FakeFolders folders{dir.path()};
  std::unique_ptr<test::FakeHttp> client = std::make_unique<test::FakeHttp>();
  test::FakeHttp* http = client.get();
  backend::Api api{config, std::move(client)};
  ExpiringCache::Clock::time_point now = ExpiringCache::Clock::time_point{} + std::chrono::hours(1000);
  test::InstallObjects objects{{.config = config, .api = api, .folders = folders, .now = [this] { return now; }}};
  Locations& locations = objects.locations;
  VersionCheck& versions = objects.versions;
};

TEST_F(InstallObjectsTest, FoldersAreMadeOnceAndRemembered) {
  EXPECT_EQ(locations.InstallDir().value(), Install());
  EXPECT_TRUE(fs::is_directory(Install()));
  EXPECT_EQ(locations.TempDir().value(), dir.path() / "home" / "cache" / "Tolvar");
  EXPECT_TRUE(fs::is_directory(dir.path() / "home" / "cache" / "Tolvar"));

  const fs::path webview = locations.WebviewUserDataDir();
  EXPECT_EQ(webview, dir.path() / "home" / "cache" / "Tolvar" / "Webview");
  EXPECT_FALSE(fs::exists(webview)) << "the web view makes its own folder";

  fs::remove_all(dir.path() / "home");
  fs::remove_all(Install());
  folders.localAppData.clear();
  folders.tempBase.clear();
  EXPECT_EQ(locations.WebviewUserDataDir(), webview);
  EXPECT_EQ(locations.InstallDir().value(), Install()) << "a computed folder stays for the object's life";
  EXPECT_EQ(locations.DocumentFolder().value(), dir.path() / "home" / "Documents");
  EXPECT_FALSE(fs::exists(dir.path() / "home" / "Documents"));
}

TEST_F(InstallObjectsTest, FailuresAreReportedUnchangedAndNotRemembered) {
  folders.localAppData.clear();
  folders.tempBase.clear();
  EXPECT_EQ(locations.InstallDir().error().Text(), "no LocalAppData");
  EXPECT_EQ(locations.IsInstall().error().Text(), "no LocalAppData");
  EXPECT_EQ(locations.TempDir().error().Text(), "no temp base");
  EXPECT_EQ(locations.WebviewUserDataDir(), fs::path());

  WriteFile(dir.path() / "file", "");
  folders.localAppData = dir.path() / "file";  // a file where a folder must go
  EXPECT_FALSE(locations.InstallDir().has_value());

  folders.localAppData = dir.path() / "local";
  folders.tempBase = dir.path() / "tmp";
  EXPECT_EQ(locations.InstallDir().value(), Install());
  EXPECT_EQ(locations.WebviewUserDataDir(), dir.path() / "tmp" / "Tolvar" / "Webview");
}

TEST_F(InstallObjectsTest, IsInstallNeedsTheExecutableAndAReadableMarker) {
  const std::string exe = platform::ExecutableName("tolvar");
  struct Case {
    const char* name;
    bool exe;
    std::optional<std::string> marker;
    bool installed;
    std::optional<Version> version;
    const char* logged;
  };
  const Case cases[] = {
      {"nothing", false, std::nullopt, false, std::nullopt, ""},
      {"executable alone", true, std::nullopt, false, std::nullopt, ""},
      {"marker alone", false, R"({"version":{"name":"2.0","code":20}})", false, std::nullopt, ""},
      {"both", true, R"({"version":{"name":"2.0","code":20},"other":1})", true, Version{"2.0", 20}, ""},
      {"empty object", true, "{}", true, Version{}, ""},
      {"array", true, "[]", false, std::nullopt, "level=error msg=\"decode the install marker: the marker is array"},
      {"text", true, "not json", false, std::nullopt, "level=error msg=\"decode the install marker: parse error"},
      {"code as text", true, R"({"version":{"code":"20"}})", false, std::nullopt, "\\\"code\\\" is string"},
      {"fractional code", true, R"({"version":{"code":2.5}})", false, std::nullopt, "\\\"code\\\" is number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Install());
    if (c.exe) WriteFile(Install() / exe, "MZ");
    if (c.marker) WriteFile(Install() / "tolvar.json", *c.marker);

    std::string logged;
    Result<InstallState> state;
    {
      log::Capture capture;
      state = locations.IsInstall();
      logged = capture.Text();
    }

    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->installed, c.installed);
    EXPECT_EQ(state->service.has_value(), c.version.has_value());
    if (c.version && state->service) {
      EXPECT_EQ(state->service->version.name, c.version->name);
      EXPECT_EQ(state->service->version.code, c.version->code);
    }
    if (*c.logged == '\0') {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_THAT(logged, HasSubstr(c.logged));
    }
    EXPECT_TRUE(fs::is_directory(Install())) << "asking makes the install folder";
  }
}

TEST_F(InstallObjectsTest, WriteMarkerReplacesTheMarker) {
  WriteFile(Install() / "tolvar.json", R"({"version":{"name":"a much longer old version name","code":1}})");
  ASSERT_TRUE(locations.WriteMarker().has_value());
  EXPECT_EQ(ReadFile(Install() / "tolvar.json"), R"({"version":{"name":"2.0","code":20}})");

  WriteFile(Install() / platform::ExecutableName("tolvar"), "MZ");
  const Result<InstallState> state = locations.IsInstall();
  ASSERT_TRUE(state && state->installed);
  EXPECT_EQ(state->service->version.code, 20);
}

TEST_F(InstallObjectsTest, IsDevLooksForConfigInTheWorkingFolder) {
  const test::ScopedCwd cwd(dir.path());
  EXPECT_FALSE(locations.IsDev());
  WriteFile(dir.path() / "config", "");
  EXPECT_TRUE(locations.IsDev()) << "a file named config counts";
  fs::remove(dir.path() / "config");
  fs::create_directory(dir.path() / "config");
  EXPECT_TRUE(locations.IsDev());
}

TEST(PathEqual, ResolvesBothPathsOnDisk) {
  test::TempDir dir;
  WriteFile(dir.path() / "Dir" / "File.txt", "x");
  WriteFile(dir.path() / "Dir" / "Other.txt", "y");
  const fs::path file = dir.path() / "Dir" / "File.txt";

  EXPECT_TRUE(PathEqual(file, dir.path() / "Dir" / "." / "File.txt").value());
  EXPECT_TRUE(PathEqual(file, dir.path() / "Dir" / ".." / "Dir" / "File.txt").value());
  EXPECT_TRUE(PathEqual(dir.path() / "Dir", dir.path() / "Dir" / "").value());
  EXPECT_FALSE(PathEqual(file, dir.path() / "Dir" / "Other.txt").value());
  EXPECT_FALSE(PathEqual(file, dir.path() / "Dir" / "Missing.txt").has_value());
  EXPECT_FALSE(PathEqual(dir.path() / "Missing.txt", file).has_value());
#ifdef _WIN32
  EXPECT_TRUE(PathEqual(file, dir.path() / "DIR" / "file.TXT").value()) << "letter case comes from the disk";
#else
  std::error_code ec;
  fs::create_symlink(file, dir.path() / "link", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(PathEqual(file, dir.path() / "link").value());
#endif
}

// The version list as the backend answers it.
class LatestVersionTest : public InstallObjectsTest {
 protected:
  void Answer(int status, const std::string& body) {
    http->reply = [status, body](const platform::HttpRequest&) -> Result<platform::HttpReply> {
      return platform::HttpReply{status, body};
    };
  }
};

TEST_F(LatestVersionTest, TheFirstEntryIsLatestAndOurCodeMustBeListed) {
  struct Case {
    const char* list;
    AppDesktop latest;
    bool needUpdate;
  };
  const Case cases[] = {
      {R"([{"code":21,"name":"2.1","date":1700000000},{"code":20}])", {21, "2.1", false, 1700000000}, false},
      {R"([{"code":20,"name":"2.0","date":5}])", {20, "2.0", false, 5}, false},
      {R"([{"code":19,"name":"1.9","date":5},{"code":18}])", {19, "1.9", false, 5}, true},
      {R"([{"code":22.9,"name":"2.2","date":-3.7},{"code":20.4}])", {22, "2.2", false, -3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    versions.Cache().Set("latestVersion", 0);  // a stale entry of another kind is no answer
    Answer(200, std::string(R"({"data":)") + c.list + "}");
    const Result<VersionStatus> got = versions.LatestVersion();
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->app, c.latest);
    EXPECT_EQ(got->needUpdate, c.needUpdate);
  }
  const auto seen = http->seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].url, "http://backend/v3/app/desktop");
  EXPECT_EQ(seen[0].json, R"({"support":true})");
  EXPECT_EQ(seen[0].authorization, std::nullopt);
}

TEST_F(LatestVersionTest, AnswerIsCachedForAnHour) {
  Answer(200, R"({"data":[{"code":20,"name":"2.0","date":1}]})");
  ASSERT_TRUE(versions.LatestVersion().has_value());
  Answer(500, "");
  now += std::chrono::minutes(59);
  EXPECT_EQ(versions.LatestVersion().value().app.code, 20);
  EXPECT_EQ(http->seen().size(), 1u);
  now += std::chrono::minutes(1);
  EXPECT_FALSE(versions.LatestVersion().has_value()) << "after the hour the backend is asked again";
  EXPECT_EQ(http->seen().size(), 2u);
  EXPECT_FALSE(versions.LatestVersion().has_value()) << "a failure is not cached";
  EXPECT_EQ(http->seen().size(), 3u);
}

TEST_F(LatestVersionTest, RepliesOfAnotherShapeAreErrors) {
  struct Case {
    int status;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {200, "{}", "no version"},
      {200, R"({"data":[]})", "no version"},
      {200, "[]", "version list: the reply holds array, not an object"},
      {200, "null", "version list: the reply holds null, not an object"},
      {200, "7", "version list: the reply holds number, not an object"},
      {500, R"({"error":1,"message":"down"})",
       "version list: the reply holds null, not an object (error 1, code 0: down)"},
      {400, R"({"data":{"data":[]}})", "no version"},
      {200, R"({"other":[]})", "version list: the reply has no \"data\""},
      {200, R"({"data":{"code":20}})", "version list: \"data\" of the reply is object"},
      {200, R"({"data":[7]})", "version list: entry 0 is number"},
      {200, R"({"data":[{"name":"2.0","date":1}]})", "version list: entry 0 has no \"code\""},
      {200, R"({"data":[{"code":"20","name":"2.0","date":1}]})", "version list: \"code\" of entry 0 is string"},
      {200, R"({"data":[{"code":21,"name":"2.1","date":1},{"code":null}]})",
       "version list: \"code\" of entry 1 is null"},
      {200, R"({"data":[{"code":20,"name":2,"date":1}]})", "version list: \"name\" of entry 0 is number"},
      {200, R"({"data":[{"code":20,"name":"2.0"}]})", "version list: entry 0 has no \"date\""},
      {200, R"({"data":[{"code":1e300,"name":"2.0","date":1}]})", "version list: \"code\" of entry 0 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer(c.status, c.body);
    const Result<VersionStatus> got = versions.LatestVersion();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

TEST_F(LatestVersionTest, TransportErrorsArePassedOn) {
  const Error refused("connection refused");
  http->reply = [&](const platform::HttpRequest&) -> Result<platform::HttpReply> { return Fail(refused); };
  log::Capture capture;
  const Result<VersionStatus> got = versions.LatestVersion();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), refused);
}

}  // namespace
}  // namespace tolvar::install
