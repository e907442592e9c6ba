// The endpoints under /app over real sockets, against the stand-in backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "app/objects.h"
#include "backend_fixture.h"
#include "core/log.h"
#include "http/routes.h"
#include "http/service.h"
#include "support/built.h"
#include "support/fakes.h"
#include "support/install.h"
#include "support/launchers.h"
#include "support/proc.h"
#include "support/wire.h"

namespace tolvar::http {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Records the hidden starts instead of making them; the rest is the system's.
class RecordingProcesses : public platform::Processes {
 public:
  Result<fs::path> source = Fail("no path");
  const Result<fs::path>& OwnPath() const override { return source; }
  Result<fs::path> ResolveExecutable(std::string_view name) const override { return fs::path(name); }
  Result<platform::ProcessEntry> StartHidden(const fs::path& exe, std::span<const std::string> args) const override {
    std::lock_guard lock(mu);
    started.push_back(platform::PathText(exe));
    started.insert(started.end(), args.begin(), args.end());
    return platform::ProcessEntry{.pid = 1};
  }
  // Closing by name reaches no process of anybody else's: the table holds
  // only what a test puts there, and ends nothing.
  Result<std::vector<platform::RunningProcess>> List() const override { return table; }
  Result<> Terminate(platform::Pid) const override { return Fail("access denied"); }
  std::vector<platform::RunningProcess> table;
  Result<platform::ChildProcess> StartVerifiedHiddenChild(const fs::path& exe, std::string_view content,
                                                          std::span<const std::string> args,
                                                          std::span<const std::string> environment) const override {
    if (refuseStarts) return Fail("the system refused the start");
    return Processes::StartVerifiedHiddenChild(exe, content, args, environment);
  }
  bool refuseStarts = false;
  std::vector<std::string> Started() const {
    std::lock_guard lock(mu);
    return started;
  }
  mutable std::mutex mu;
  mutable std::vector<std::string> started;
};

// Whether this process counts as elevated; a test sets it before its first
// update, which keeps the first answer.
class Rights : public platform::AdminCheck {
 public:
  Result<bool> IsUserAnAdmin() const override { return admin; }
  bool admin = false;
};

// Writes nothing outside the test's folder.
class NoShell : public platform::Shell {
 public:
  Result<> SetAutostart(const platform::UserFolders&, const fs::path&, std::string_view) const override { return {}; }
  std::expected<void, platform::ShortcutFailure> CreateShortcut(const platform::UserFolders&,
                                                                const fs::path&) const override {
    return {};
  }
};

class AppTest : public test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    config.api.host = server.Url();
    config.update.executor = server.Url() + "/app/update.exe";
    config.update.resource = server.Url() + "/app/update";
    processes.source = dir.path() / "build" / platform::ExecutableName("tolvar");
    test::WriteFile(*processes.source, "the program");
  }

  void Serve() {
    before = Now();
    ServiceEndpoints app = Service({.config = config,
                                    .locations = objects.locations,
                                    .versions = objects.versions,
                                    .installer = objects.installer,
                                    .updater = objects.updater,
                                    .control = objects.control,
                                    .stopListening =
                                        [this] {
                                          startedWhenStopped = processes.Started();
                                          ++stops;
                                        },
                                    .exit = [this] { ++exits; }});
    after = Now();
    Router router;
    router.Add("GET", "/app/", {std::move(app.service)}, Runs::kBlocking);
    router.Add("POST", "/app/install", {std::move(app.install)}, Runs::kBlocking);
    router.Socket("/app/update", {}, std::move(app.update));
    local = NewServer(std::move(router));
    Result<std::uint16_t> started = local->Start("127.0.0.1", 0);
    ASSERT_TRUE(started.has_value());
    port = *started;
  }

  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  nlohmann::ordered_json Get(std::string_view method, std::string_view target) {
    Result<test::HttpAnswer> answer = test::Exchange(port, test::RequestBytes(method, target, port));
    EXPECT_TRUE(answer.has_value());
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, 200);
    return nlohmann::ordered_json::parse(answer->body);
  }

  // For a test that reads what another thread logs, the hand-over's: it
  // ends after the objects, whose updater waits for that thread, as a
  // capture may end only while no other thread logs.
  std::optional<log::Capture> logged;
  Config config = test::DevConfig();
  test::TempDir dir;
  test::FakeFolders folders{dir.path()};
  backend::Api api{config, platform::NewHttpClient(platform::TransferLimits{})};
  RecordingProcesses processes;
  NoShell shell;
  std::atomic<int> exits = 0;
  // The update's folder as the program chooses it: by the rights of the
  // process, the run folder when elevated.
  Rights rights;
  test::FakeNetwork network{{}};
  process::Privilege privilege{rights};
  process::Probes probes{privilege, network};
  test::FakeRunFolder runFolder{dir / "run"};
  test::FakeDisk disk{std::uint64_t{1} << 40};
  test::InstallObjects objects{
      {.config = config,
       .api = api,
       .folders = folders,
       .processes = &processes,
       .shell = &shell,
       .disk = &disk,
       .exit = [this] { ++exits; },
       .updateFolder = [this](install::Locations& at) { return app::ProgramFolder(probes, runFolder, at)(); },
       .handOverPause = std::chrono::milliseconds(100)}};
  std::atomic<int> stops = 0;
  std::vector<std::string> startedWhenStopped{"not stopped"};
  std::int64_t before = 0, after = 0;
  std::unique_ptr<Server> local;
  std::uint16_t port = 0;
};

TEST_F(AppTest, StateCarriesTheOpenTimeOfTheServer) {
  Serve();
  const nlohmann::ordered_json first = Get("GET", "/app/");
  ASSERT_TRUE(first.is_object());
  const std::int64_t openTime = first.at("open_time").get<std::int64_t>();
  EXPECT_GE(openTime, before);
  EXPECT_LE(openTime, after);
  EXPECT_EQ(first.dump(), R"({"version":{"name":"2.0","code":20},"install":false,"open_time":)" +
                              std::to_string(openTime) + R"(,"need_update":false})");
  EXPECT_EQ(Get("GET", "/app/"), first);
}

TEST_F(AppTest, StateWithoutABackendIsUnknownError) {
  config.api.host = "http://127.0.0.1:1";
  Serve();
  log::Capture capture;
  EXPECT_EQ(Get("GET", "/app/").dump(), R"({"error":1,"message":"Unknown error"})");
  EXPECT_THAT(capture.Text(), HasSubstr("level=error"));
}

TEST_F(AppTest, InstallAnswersThenHandsOverToTheInstalledCopy) {
  Serve();
  const nlohmann::ordered_json answer = Get("POST", "/app/install");
  const std::int64_t openTime = Get("GET", "/app/").at("open_time").get<std::int64_t>();
  EXPECT_EQ(answer.dump(), R"({"data":)" + std::to_string(openTime) + "}");
  ASSERT_TRUE(test::WaitUntil([&] { return exits.load() == 1; }));
  const fs::path installed = dir.path() / "local" / "Tolvar" / platform::ExecutableName("tolvar");
  EXPECT_THAT(processes.Started(), ElementsAre(platform::PathText(installed), "--name=service"));
  // The copy probes 14201 for its port: nothing may listen there by then.
  EXPECT_EQ(stops.load(), 1);
  EXPECT_THAT(startedWhenStopped, IsEmpty()) << "the listener closes before the copy starts";
  EXPECT_EQ(test::ReadFile(installed), "the program");
  EXPECT_TRUE(Get("GET", "/app/").at("install").get<bool>());
}

TEST_F(AppTest, AFailedInstallIsUnknownErrorAndNothingIsStarted) {
  processes.source = Fail("no path");
  Serve();
  log::Capture capture;
  EXPECT_EQ(Get("POST", "/app/install").dump(), R"({"error":1,"message":"Unknown error"})");
  EXPECT_THAT(capture.Text(), HasSubstr("no path"));
  EXPECT_TRUE(processes.Started().empty());
  EXPECT_EQ(exits.load(), 0);
}

TEST_F(AppTest, AnUnreadableFromEndsTheSocketWithoutAMessage) {
  Serve();
  for (const char* from : {"", "x", "1e3", "99999999999999999999", "%2B-1", "1%200"}) {
    Result<test::WsClient> client = test::WsClient::Connect(port, std::string("/app/update?from=") + from);
    ASSERT_TRUE(client.has_value()) << from;
    const Result<std::string> message = client->Read(std::chrono::seconds(5));
    ASSERT_FALSE(message.has_value()) << from << ": " << *message;
    EXPECT_THAT(message.error().Text(), ::testing::Not(HasSubstr("timed out"))) << from;
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(AppTest, TheSocketRefusesAnUpdateThatIsNotNeeded) {
  Serve();
  log::Capture capture;
  Result<test::WsClient> client = test::WsClient::Connect(port, "/app/update");
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->Read().value_or("nothing"), R"({"error":4,"message":"Last version already"})");
  EXPECT_FALSE(client->Read().has_value());
}

TEST_F(AppTest, TheSocketReportsAnUnreachableBackendAsUpdateFailed) {
  config.api.host = "http://127.0.0.1:1";
  Serve();
  log::Capture capture;
  Result<test::WsClient> client = test::WsClient::Connect(port, "/app/update?from=1");
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->Read().value_or("nothing"), R"({"error":5,"message":"Update failed"})");
  EXPECT_FALSE(client->Read().has_value());
  EXPECT_THAT(capture.Text(), HasSubstr(R"(level=error msg="Update failed")"));
  // The server goes on serving.
  EXPECT_EQ(Get("GET", "/app/").dump(), R"({"error":1,"message":"Unknown error"})");
}

// The stand-in lists 20 and 19: a client of version 5 needs the update to 20.
class UpdateTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    config.service.version = {.name = "0.5", .code = 5};
  }

  fs::path Temp() const { return dir.path() / "home" / "cache" / "Tolvar"; }
  fs::path Executor() const { return Temp() / platform::ExecutableName("tolvar_update"); }
  fs::path Resource() const { return Temp() / "update.zip"; }
  fs::path Record() const {
    fs::path record = Executor();
    record += ".json";
    return record;
  }

  // Every message of one update socket, until the connection ends; each is
  // shown to `seen` as it comes.
  std::vector<std::string> Run(std::string_view target = "/app/update?from=1",
                               const std::function<void(const std::string&)>& seen = nullptr) {
    std::vector<std::string> messages;
    Result<test::WsClient> client = test::WsClient::Connect(port, target);
    EXPECT_TRUE(client.has_value());
    if (!client) return messages;
    for (Result<std::string> m = client->Read(std::chrono::seconds(30)); m;
         m = client->Read(std::chrono::seconds(30))) {
      if (seen) seen(*m);
      messages.push_back(*m);
    }
    return messages;
  }

  std::vector<std::string> RecordedArgs() {
    const std::optional<test::Record> record = test::WaitForRecord(Executor());
    return record ? record->args : std::vector<std::string>{};
  }
};

constexpr const char* kFailed = R"({"error":5,"message":"Update failed"})";

// The progress values of the messages; -1 for any other message.
std::vector<int> Values(const std::vector<std::string>& messages) {
  std::vector<int> values;
  for (const std::string& m : messages) {
    const nlohmann::json j = nlohmann::json::parse(m);
    values.push_back(j.size() == 1 && j.contains("data") ? j["data"].get<int>() : -1);
  }
  return values;
}

TEST_F(UpdateTest, ProgressThenTheHandOverToTheCheckedExecutor) {
  devbackend::UpdateSettings slow;
  slow.size = 256 * 1024;
  slow.resource.transfer.rate = 512 * 1024;  // half a second: several ticks
  server.SetUpdate(slow);
  Serve();
  std::atomic<bool> running = true;
  // From the first progress message to the last: the resource's transfer
  // lies between them.
  std::atomic<bool> updating = false;
  std::atomic<int> answered = 0;  // asked and answered while updating
  // The state goes on answering while the update runs.
  std::thread asker([&] {
    while (running) {
      const bool asked = updating;
      if (Get("GET", "/app/").is_object() && asked && updating) ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::vector<std::string> messages =
      Run("/app/update?from=1", [&](const std::string& m) { updating = m != R"({"data":100})"; });
  running = false;
  asker.join();

  const std::vector<int> values = Values(messages);
  ASSERT_FALSE(values.empty());
  EXPECT_TRUE(std::ranges::is_sorted(values)) << ::testing::PrintToString(values);
  EXPECT_NE(std::ranges::find(values, 20), values.end());
  EXPECT_GT(std::ranges::count_if(values, [](int v) { return v > 20 && v < 100; }), 0)
      << "the resource's ticks: " << ::testing::PrintToString(values);
  EXPECT_EQ(values.back(), 100);
  EXPECT_GT(answered.load(), 0);
  EXPECT_THAT(RecordedArgs(), ElementsAre(platform::PathText(Executor()), "--open-service=true"));
  EXPECT_TRUE(test::WaitUntil([&] { return exits.load() == 1; }));
  EXPECT_EQ(test::ReadFile(Temp() / "update.zip").size(), 256u * 1024);
}

TEST_F(UpdateTest, SizesNotAnnouncedSendOnlyThePhasesStartAndEnd) {
  devbackend::UpdateSettings unannounced;
  unannounced.size = 64 * 1024;
  unannounced.executor.transfer.framing = devbackend::Framing::kClose;
  unannounced.resource.transfer = {.framing = devbackend::Framing::kChunked, .rate = 128 * 1024};
  server.SetUpdate(unannounced);
  Serve();
  // Phase 1 closes with 20; phase 2's ticks say 20 until its end, 100, and
  // no value goes out twice.
  EXPECT_THAT(Values(Run("/app/update")), ElementsAre(20, 100));
  EXPECT_THAT(RecordedArgs(), ElementsAre(platform::PathText(Executor()), ""));
}

TEST_F(UpdateTest, EveryFailureIsUpdateFailedAndTheInstanceStays) {
  using devbackend::Signature;
  struct Case {
    const char* name;
    std::function<void(devbackend::UpdateSettings&)> set;
    std::vector<int> closing;  // the progress values that close the phases reached
  };
  const Case cases[] = {
      {"executor 404", [](auto& u) { u.executor.status = 404; }, {20}},
      {"resource 500", [](auto& u) { u.resource.status = 500; }, {20, 100}},
      {"resource cut, no ranges",
       [](auto& u) {
         u.resource.transfer.cut = 1000;
         u.resource.ranges = false;
       },
       {20, 100}},
      {"resource longer than sent, no ranges",
       [](auto& u) {
         u.resource.transfer.overstate = 100;
         u.resource.ranges = false;
       },
       {20, 100}},
      {"executor signature missing", [](auto& u) { u.executor.signature = Signature::kMissing; }, {20}},
      {"executor signature empty", [](auto& u) { u.executor.signature = Signature::kEmpty; }, {20}},
      {"executor signature too long", [](auto& u) { u.executor.signature = Signature::kLong; }, {20}},
      {"executor signature not DER", [](auto& u) { u.executor.signature = Signature::kNotDer; }, {20}},
      {"executor signed as the resource", [](auto& u) { u.executor.signature = Signature::kOther; }, {20}},
      {"resource signed as the executor", [](auto& u) { u.resource.signature = Signature::kOther; }, {20, 100}},
      {"resource signature 500", [](auto& u) { u.resource.signatureStatus = 500; }, {20, 100}},
  };
  Serve();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devbackend::UpdateSettings settings;
    settings.size = 4096;
    c.set(settings);
    server.SetUpdate(settings);
    log::Capture capture;
    const std::vector<std::string> messages = Run();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), kFailed);
    std::vector<int> values = Values(messages);
    values.pop_back();
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::erase_if(values, [](int v) { return v != 20 && v != 100; });
    EXPECT_EQ(values, c.closing);
    EXPECT_THAT(capture.Text(), HasSubstr(R"(level=error msg="Update failed")"));
    // No half file is left, nor a whole one of a failed update.
    EXPECT_FALSE(fs::exists(Executor()));
    EXPECT_FALSE(fs::exists(Resource()));
    EXPECT_FALSE(fs::exists(Record()));
    EXPECT_EQ(exits.load(), 0);
  }
  EXPECT_TRUE(Get("GET", "/app/").is_object());
}

TEST_F(UpdateTest, FailuresBeforeAnyDownloadSendOnlyTheError) {
  Serve();
  log::Capture capture;
  // A temporary folder that is a file; first, since the service object
  // keeps the folder once it has made it.
  test::WriteFile(Temp(), "a file");
  EXPECT_THAT(Run(), ElementsAre(kFailed));
  fs::remove(Temp());
  // An executor of an earlier update that can't be ended.
  processes.table = {{99, platform::ExecutableName("tolvar_update")}};
  EXPECT_THAT(Run(), ElementsAre(kFailed));
  for (const devbackend::Request& request : server.Requests()) {
    EXPECT_THAT(request.target, ::testing::Not(HasSubstr("/app/update"))) << "nothing is downloaded";
  }
  EXPECT_THAT(capture.Text(), HasSubstr("still runs"));
}

TEST_F(UpdateTest, AnElevatedCopyWritesAndStartsTheUpdateInTheRunFolder) {
  devbackend::UpdateSettings small;
  small.size = 64 * 1024;
  server.SetUpdate(small);
  rights.admin = true;
  Serve();
  EXPECT_EQ(Values(Run()).back(), 100);
  const fs::path executor = dir / "run" / platform::ExecutableName("tolvar_update");
  const std::optional<test::Record> record = test::WaitForRecord(executor);
  ASSERT_TRUE(record.has_value()) << "the executor did not run from the run folder";
  EXPECT_THAT(record->args, ElementsAre(platform::PathText(executor), "--open-service=true"));
  EXPECT_EQ(test::ReadFile(dir / "run" / "update.zip").size(), 64u * 1024) << "the resource lies beside it";
  EXPECT_FALSE(fs::exists(Executor()));
  EXPECT_FALSE(fs::exists(Temp() / "update.zip"));
  EXPECT_TRUE(test::WaitUntil([&] { return exits.load() == 1; }));
}

TEST_F(UpdateTest, AnElevatedCopyWhoseRunFolderFailsItsCheckDownloadsNothing) {
  rights.admin = true;
  runFolder.refusal = "/var/lib/tolvar/run: writable by group or others";
  Serve();
  log::Capture capture;
  EXPECT_THAT(Run(), ElementsAre(kFailed));
  for (const devbackend::Request& request : server.Requests()) {
    EXPECT_THAT(request.target, ::testing::Not(HasSubstr("/app/update"))) << "nothing is downloaded";
  }
  EXPECT_THAT(capture.Text(), HasSubstr("/var/lib/tolvar/run: writable by group or others"));
  EXPECT_FALSE(fs::exists(Temp())) << "no fallback to the temporary folder";
  EXPECT_EQ(exits.load(), 0);
}

TEST_F(UpdateTest, AHandOverThatFailsLeavesTheInstanceRunning) {
  processes.refuseStarts = true;
  Serve();
  logged.emplace();
  EXPECT_EQ(Values(Run()).back(), 100);
  EXPECT_TRUE(
      test::WaitUntil([&] { return logged->Text().find("the system refused the start") != std::string::npos; }));
  EXPECT_THAT(logged->Text(), HasSubstr(R"(level=error msg="hand-over to the update executor: )"));
  EXPECT_EQ(exits.load(), 0);
  EXPECT_TRUE(Get("GET", "/app/").is_object());
}

TEST_F(UpdateTest, ACutTransferResumesWhereTheServerAllowsIt) {
  devbackend::UpdateSettings cut;
  cut.size = 64 * 1024;
  cut.resource.transfer.cut = 10000;
  cut.resource.cutTimes = 2;
  server.SetUpdate(cut);
  Serve();
  EXPECT_EQ(Values(Run()).back(), 100);
  EXPECT_EQ(test::ReadFile(Temp() / "update.zip").size(), 64u * 1024);
  EXPECT_THAT(RecordedArgs(), ElementsAre(platform::PathText(Executor()), "--open-service=true"));
}

// The cut comes midway and the storage host serves no ranges: the resource
// starts again from its first byte, and the bar waits until it passes the
// highest value it showed.
TEST_F(UpdateTest, ProgressNeverGoesBackWhenATransferStartsAgain) {
  devbackend::UpdateSettings cut;
  cut.size = 256 * 1024;
  cut.resource.transfer = {.cut = 128 * 1024, .rate = 256 * 1024};
  cut.resource.ranges = false;
  cut.resource.cutTimes = 1;
  server.SetUpdate(cut);
  Serve();
  const std::vector<int> values = Values(Run());
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(std::ranges::adjacent_find(values, std::greater_equal<>()), values.end())
      << "not strictly increasing: " << ::testing::PrintToString(values);
  EXPECT_EQ(values.back(), 100);
  EXPECT_GT(std::ranges::count_if(values, [](int v) { return v > 20 && v < 100; }), 0)
      << "the resource's ticks: " << ::testing::PrintToString(values);
  std::vector<std::string> ranges;
  for (const devbackend::Request& request : server.Requests()) {
    if (request.target == "/app/update/20") ranges.push_back(request.Header("Range").value_or(""));
  }
  EXPECT_THAT(ranges, ElementsAre("", "bytes=" + std::to_string(128 * 1024) + "-")) << "started again once";
  EXPECT_EQ(test::ReadFile(Resource()).size(), 256u * 1024);
  EXPECT_THAT(RecordedArgs(), ElementsAre(platform::PathText(Executor()), "--open-service=true"));
}

// The executor's bound, whether its answer announces a length (refused before
// the body) or not (the transfer stops at the bound).
TEST_F(UpdateTest, AnExecutorBeyondItsBoundIsUpdateFailedAndDeleted) {
  const devbackend::Stream endless{.size = install::kExecutorLimit + 1,
                                   .read = [](std::uint64_t, std::span<char> out) { std::ranges::fill(out, 'x'); }};
  const struct {
    const char* name;
    devbackend::Answer answer;
  } cases[] = {
      {"announced", {.stream = endless}},
      {"unannounced", {.stream = endless, .transfer = {.framing = devbackend::Framing::kClose}}},
  };
  Serve();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script("GET", "app/update.exe", c.answer, 1);
    log::Capture capture;
    EXPECT_EQ(Run().back(), kFailed);
    EXPECT_THAT(capture.Text(), HasSubstr("limit of " + std::to_string(install::kExecutorLimit) + " bytes"));
    EXPECT_FALSE(fs::exists(Executor()));
    EXPECT_EQ(exits.load(), 0);
  }
  EXPECT_TRUE(Get("GET", "/app/").is_object());
}

// The free space is weighed against each announced size before its body: the
// executor fits, the resource does not, and neither is left.
TEST_F(UpdateTest, TooLittleDiskSpaceIsUpdateFailed) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  devbackend::UpdateSettings big;
  big.size = 1024 * kMiB;  // never sent
  server.SetUpdate(big);
  disk.free = 700 * kMiB + kMiB / 2;
  Serve();
  log::Capture capture;
  const std::vector<std::string> messages = Run();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), kFailed);
  EXPECT_THAT(capture.Text(), HasSubstr("not enough disk space: 700 MiB free, 1024 needed"));
  EXPECT_THAT(capture.Text(), HasSubstr(R"(level=error msg="Update failed")"));
  EXPECT_THAT(disk.Asked(), ::testing::Contains(Temp()));
  EXPECT_FALSE(fs::exists(Executor()));
  EXPECT_FALSE(fs::exists(Resource()));
  EXPECT_EQ(exits.load(), 0);
}

#ifndef _WIN32
// A disk that fills during the resource's transfer, made by the largest file
// size this process may write (its signal ignored, so that the write fails
// with EFBIG): the executor fits, the resource does not.
TEST_F(UpdateTest, ADiskThatFillsIsUpdateFailedAndLeavesNoHalfFile) {
  const std::uint64_t executor = fs::file_size(test::built::UpdateExecutor());
  devbackend::UpdateSettings settings;
  settings.size = executor + 2 * 1024 * 1024;
  server.SetUpdate(settings);
  Serve();
  struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t most) {
      ::getrlimit(RLIMIT_FSIZE, &before);
      rlimit lower = before;
      lower.rlim_cur = most;
      ::setrlimit(RLIMIT_FSIZE, &lower);
      signal = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
      ::setrlimit(RLIMIT_FSIZE, &before);
      std::signal(SIGXFSZ, signal);
    }
    rlimit before{};
    void (*signal)(int) = nullptr;
  };
  log::Capture capture;
  std::vector<std::string> messages;
  {
    const FileSizeLimit limit(executor + 256 * 1024);
    messages = Run();
  }
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), kFailed);
  EXPECT_THAT(capture.Text(), HasSubstr("write " + platform::PathText(Resource()) + ": File too large"));
  EXPECT_FALSE(fs::exists(Executor()));
  EXPECT_FALSE(fs::exists(Resource()));
  EXPECT_EQ(exits.load(), 0);
  EXPECT_TRUE(Get("GET", "/app/").is_object());
}
#endif

TEST_F(UpdateTest, TwoUpdatesAtOnceLeaveOneRunning) {
  devbackend::UpdateSettings slow;
  slow.size = 128 * 1024;
  slow.resource.transfer.rate = 256 * 1024;
  server.SetUpdate(slow);
  Serve();
  std::vector<std::string> first;
  std::thread one([&] { first = Run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<std::string> second = Run();
  one.join();
  EXPECT_THAT(second, ElementsAre(kFailed));
  EXPECT_EQ(Values(first).back(), 100);
  EXPECT_TRUE(test::WaitUntil([&] { return exits.load() == 1; }));
}

TEST(ParseFrom, DecimalIntegersOptionallySigned) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"2", 2},
      {"1", 1},
      {"+1", 1},
      {"-0", 0},
      {"0", 0},
      {"-7", -7},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"1e3", std::nullopt},
      {"+-1", std::nullopt},
      {"1 ", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseFrom(text), expected) << text;
}

}  // namespace
}  // namespace tolvar::http
