// The Linux window end to end: the program on an X server of the tests' own
// (Xvfb with openbox), against the stand-in backend, driven by scenarios
// that run in its page (TOLVAR_TEST_SCENARIO) and by real input (xdotool).
// A listener on 14201 and 14202 stands for a running service, so the window
// starts none; it runs under the program's own name, since the window frames
// the web application only for a port held by this program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "display.h"
#include "e2e/program.h"
#include "support/built.h"
#include "support/listener.h"

namespace tolvar {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

test::XDisplay* screen = nullptr;  // the shared display, with a window manager

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Result<std::unique_ptr<test::XDisplay>> x = test::XDisplay::Start(true);
    ASSERT_TRUE(x) << x.error().Text();
    display_ = std::move(*x);
    screen = display_.get();
  }
  void TearDown() override {
    screen = nullptr;
    display_.reset();
  }

 private:
  std::unique_ptr<test::XDisplay> display_;
};
[[maybe_unused]] const ::testing::Environment* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Helpers every scenario may use.
constexpr std::string_view kPrelude = R"js(
const sleep = ms => new Promise(done => setTimeout(done, ms));
const until = async (what, test, ms = 10000) => {
  for (const end = Date.now() + ms; ; await sleep(50)) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
  }
};
const settle = promise => promise.then(value => ({value}), e => ({error: String(e && e.message || e)}));
)js";

// The web application in the frame: it tries the bridge itself and reports
// to the page, again and again, what it got.
constexpr std::string_view kFramedApp = R"html(<!doctype html>
<script>
const handler = window.webkit && webkit.messageHandlers && webkit.messageHandlers.native;
const found = {framed: true, native: typeof window.native, handler: !!handler,
               parentNative: (() => { try { return typeof parent.native; } catch (e) { return "blocked"; } })()};
const report = result => setInterval(() => parent.postMessage(Object.assign(found, result), "*"), 100);
if (!handler) report({error: "no handler"});
else handler.postMessage({method: "Data"}).then(value => report({value}), e => report({error: String(e.message)}));
</script>)html";

// The sanitizer's options for the program: this process's, and the window
// tests' suppressions for what the system's libraries do.
std::string SanitizerOptions(const char* variable, const char* suppressions) {
  const char* own = std::getenv(variable);
  std::string options = own != nullptr ? own : "";
  if (!options.empty()) options += ":";
  return options + "suppressions=" + suppressions + ":print_stacktrace=1";
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

class Window : public test::ProgramTest {
 protected:
  void SetUp() override {
    ASSERT_NE(screen, nullptr);
    ProgramTest::SetUp();
    ASSERT_TRUE(service.Ok()) << "14201 or 14202 is taken";
    backend->Script("GET", "app",
                    {.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = std::string(kFramedApp)});
  }

  // Runs the window on `display`, with the scenario when one is given.
  test::RunResult Open(const std::string& scenario, const test::XDisplay& display, std::chrono::milliseconds timeout,
                       std::function<bool()> until = {},
                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    const std::filesystem::path h = home.path();
    std::optional<std::string> file;
    if (!scenario.empty()) {
      file = platform::PathText(h / "scenario.js");
      test::WriteFile(*file, std::string(kPrelude) + scenario);
    }
    env.insert(env.begin(),
               {{"HOME", platform::PathText(h)},
                {"XDG_DATA_HOME", platform::PathText(h / "data")},
                {"XDG_CACHE_HOME", platform::PathText(h / "cache")},
                {"XDG_CONFIG_HOME", platform::PathText(h / "config")},
                {"LocalAppData", platform::PathText(h / "local")},
                {"DISPLAY", display.Name()},
                {"UBSAN_OPTIONS", SanitizerOptions("UBSAN_OPTIONS", test::built::WindowUbsanSuppressions())},
                {"TOLVAR_TEST_SCENARIO", file}});
    test::RunResult r = test::Run({.argv = {test::Program()},
                                   .env = std::move(env),
                                   .cwd = h / "work",
                                   .timeout = timeout,
                                   .until = std::move(until)});
    std::cout << "exit status " << r.status << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err << "---\n";
    return r;
  }
  test::RunResult Scenario(const std::string& scenario) { return Open(scenario, *screen, 60s); }

  // What the scenario returned.
  static json Outcome(const test::RunResult& r) {
    const std::size_t at = r.out.find("E2E-RESULT ");
    if (at == std::string::npos) return nullptr;
    const std::size_t end = r.out.find('\n', at);
    return json::parse(r.out.substr(at + 11, end - at - 11), nullptr, false);
  }

  // Whether the page has asked for the frame: it has had its Data.
  bool Framed(std::string_view query = "?service=") const {
    for (const devbackend::Request& q : backend->Requests()) {
      if (q.method == "GET" && q.target.starts_with("/app" + std::string(query))) return true;
    }
    return false;
  }

  // proc_helper, copied under the program's name, listening on both ports.
  class StandInService {
   public:
    StandInService() {
      const std::filesystem::path copy = folder_ / std::filesystem::path(test::Program()).filename();
      std::filesystem::copy_file(test::HelperPath(), copy);
      Result<platform::ChildProcess> started =
          platform::StartChildProcess(copy, std::vector<std::string>{"listen", "14201", "14202"});
      if (started) child_ = std::move(*started);
    }
    ~StandInService() {
      if (child_.valid()) (void)child_.Close();
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;
    pid_t pid() const { return static_cast<pid_t>(child_.pid()); }
    bool Ok() const {
      return child_.valid() &&
             test::WaitUntil([] { return test::Connection(14201).Ok() && test::Connection(14202).Ok(); });
    }

   private:
    test::TempDir folder_;
    platform::ChildProcess child_;
  };
  StandInService service;
};

TEST_F(Window, PageBridgeAndWindowState) {
  const test::RunResult r = Scenario(R"js(
    addEventListener("message", e => { if (e.data && e.data.framed) window.frameReport = e.data; });
    const result = {};
    result.data = await native.Data();
    result.state = await native.TestState();
    const post = message => settle(webkit.messageHandlers.native.postMessage(message));
    result.forged = [
      await post({method: "Data"}),
      await post({token: "00000000000000000000000000000000", method: "Data"}),
      await post({token: "", method: "Quit"}),
      await post({method: "Eval"}),
      await post("Data"),
      await post([]),
    ];
    result.frozen = Object.isFrozen(window.native) && Object.getOwnPropertyDescriptor(window, "native").writable === false;
    result.methods = Object.keys(window.native).sort();
    await native.WindowMaximise();
    result.maximised = await until("maximised", async () => (await native.TestState()).maximised);
    await native.WindowUnmaximise();
    // The state flag turns before the window manager has given the size back.
    await until("restored", async () => {
      const s = await native.TestState();
      return !s.maximised && s.width === 1288 && s.height === 818;
    });
    result.restored = await native.TestState();
    result.framed = await until("the frame's report", () => window.frameReport);
    result.popup = window.open("http://127.0.0.1:14290/app?popup", "_blank");
    location.href = "http://127.0.0.1:14290/app?top";
    await sleep(1500);
    result.location = location.href;
    location.href = "http://127.0.0.1:1/unreachable";
    await sleep(1500);
    result.afterFailure = location.href;
    result.stillAnswers = (await native.TestState()).title;
    await native.WindowMinimise();
    result.iconified = await until("iconified", async () => (await native.TestState()).iconified);
    return result;
  )js");
  EXPECT_EQ(r.status, 0);
  const json got = Outcome(r);
  ASSERT_TRUE(got.is_object()) << r.out;
  EXPECT_EQ(got["data"], json::parse(R"({"app":"http://127.0.0.1:14290/app","service":{"version":{"name":"2.0",
      "code":20},"install":false,"open_time":0,"need_update":false}})"));
  EXPECT_EQ(got["state"],
            json::parse(R"({"maximised":false,"iconified":false,"width":1288,"height":818,"title":"Tolvar",
                            "decorated":false})"));
  ASSERT_EQ(got["forged"].size(), 6u);
  for (const json& forged : got["forged"]) EXPECT_EQ(forged, json::parse(R"({"error":"forbidden"})"));
  EXPECT_TRUE(got["frozen"].get<bool>());
  EXPECT_EQ(got["methods"], json::parse(R"(["Data","Quit","StartDrag","TestState","WindowMaximise",
                                            "WindowMinimise","WindowUnmaximise"])"));
  EXPECT_TRUE(got["maximised"].get<bool>());
  EXPECT_EQ(got["restored"]["width"], 1288);
  EXPECT_EQ(got["restored"]["height"], 818);
  // The framed application reaches the handler, but gets nothing from it.
  EXPECT_EQ(got["framed"], json::parse(R"({"framed":true,"native":"undefined","handler":true,
                                           "parentNative":"blocked","error":"forbidden"})"));
  EXPECT_TRUE(got["popup"].is_null());
  EXPECT_FALSE(Framed("?popup")) << "no window opened";
  EXPECT_EQ(got["location"], "app://localhost/");
  EXPECT_EQ(got["afterFailure"], "app://localhost/") << "no error page in the top frame";
  EXPECT_EQ(got["stillAnswers"], "Tolvar");
  EXPECT_TRUE(got["iconified"].get<bool>());
  EXPECT_THAT(r.err, HasSubstr("level=info msg=\"refused to leave the page for http://127.0.0.1:14290/app\""));
  EXPECT_THAT(r.err, Not(HasSubstr("app?top"))) << "the log leaves the query out";
  EXPECT_THAT(r.err, Not(HasSubstr("level=fatal")));
}

TEST_F(Window, QuitEndsTheProgram) {
  const test::RunResult r = Scenario(R"js(
    native.Quit();
    await sleep(20000);
    return "still open";
  )js");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timedOut);
  // The program ended before the scenario's pause did.
  EXPECT_THAT(r.out, Not(HasSubstr("still open")));
}

TEST_F(Window, PageScriptErrorsAreLoggedAndTheWindowStays) {
  const test::RunResult r = Scenario(R"js(
    setTimeout(() => { throw new Error("page fault"); }, 0);
    Promise.reject(new Error("nobody waits"));
    localStorage.setItem("kept", "yes");
    await sleep(1000);
    return (await native.TestState()).title;
  )js");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Outcome(r), "Tolvar");
  // The web view's data folder is the service object's.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "cache" / "Tolvar" / "Webview" / "data"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "cache" / "Tolvar" / "Webview" / "cookies.sqlite"))
      << "cookies kept for the next start";
  EXPECT_THAT(r.err, HasSubstr("level=error msg=\"page script error: Error: page fault"));
  EXPECT_THAT(r.err, HasSubstr("page script error: unhandled rejection: nobody waits"));
}

TEST_F(Window, NoRemoteInspectorWhateverTheEnvironmentSays) {
  std::uint16_t port = 0;
  {
    const test::Listener free("127.0.0.1");  // a port nobody listens on once it closes
    port = free.Port();
  }
  std::atomic<bool> listened = false;
  const test::RunResult r = Open(
      R"js(
    await sleep(1000);
    return true;
  )js",
      *screen, 60s,
      [&] {
        if (test::Connection(port).Ok()) listened = true;
        return false;
      },
      {{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port)},
       {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Outcome(r), true);
  EXPECT_FALSE(listened.load()) << "an inspector listened on " << port;
}

// The install state is read from a pipe that nobody writes: the page's Data
// call never ends.
TEST_F(Window, AHangingDataKeepsTheCoverAndQuitsAtOnce) {
  const std::filesystem::path install = home.path() / "local" / "Tolvar";
  std::filesystem::create_directories(install);
  test::WriteFile(install / "tolvar", "ELF");
  ASSERT_EQ(::mkfifo((install / "tolvar.json").c_str(), 0600), 0);

  const test::RunResult r = Open(R"js(
    await sleep(1500);
    return {cover: !!document.getElementById("loading"), frame: !!document.getElementById("app")};
  )js",
                                 *screen, 30s);
  // Nobody ever writes the pipe: a program that waited for Data would run
  // until the run's limit.
  EXPECT_FALSE(r.timedOut) << "the window waited for Data";
  EXPECT_EQ(r.status, 0);
  const json got = Outcome(r);
  ASSERT_TRUE(got.is_object()) << r.out;
  EXPECT_TRUE(got["cover"].get<bool>());
  EXPECT_FALSE(got["frame"].get<bool>());
  EXPECT_FALSE(Framed());
}

TEST_F(Window, TheDisplayGoingAwayEndsTheProgram) {
  Result<std::unique_ptr<test::XDisplay>> own = test::XDisplay::Start(false);
  ASSERT_TRUE(own) << own.error().Text();
  std::future<test::RunResult> run = std::async(std::launch::async, [&] { return Open("", **own, 60s); });
  // Whatever happens, the display goes, and the program with it.
  const std::shared_ptr<void> kill(nullptr, [&](void*) { (*own)->Kill(); });
  ASSERT_TRUE(test::WaitUntil([&] { return Framed(); }, 30s)) << "the page never asked for its frame";
  (*own)->Kill();
  const test::RunResult r = run.get();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << "a log line and status 1, no signal";
  EXPECT_THAT(r.err, HasSubstr(test::Fatal("the display went away")));
}

// The processes whose parent is `parent`, by their names as the kernel
// keeps them (15 characters at most).
std::vector<pid_t> Children(pid_t parent, std::string_view name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = test::ReadFile(entry.path() / "stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    const pid_t ppid = static_cast<pid_t>(std::atoll(stat.c_str() + close + 4));
    if (ppid == parent && comm == name) found.push_back(static_cast<pid_t>(std::atoll(stat.c_str())));
  }
  return found;
}

// Real input under the window manager: what only a window manager enforces.
class RealInput : public Window {
 protected:
  Geometry Where() const {
    const test::RunResult r = screen->Tool({"xwininfo", "-id", window});
    Geometry g;
    std::smatch m;
    const std::pair<const char*, int*> fields[] = {{"Absolute upper-left X: +(-?[0-9]+)", &g.x},
                                                   {"Absolute upper-left Y: +(-?[0-9]+)", &g.y},
                                                   {"Width: +([0-9]+)", &g.width},
                                                   {"Height: +([0-9]+)", &g.height}};
    for (const auto& [pattern, value] : fields) {
      if (std::regex_search(r.out, m, std::regex(pattern))) *value = std::stoi(m[1]);
    }
    return g;
  }
  // Waits for the program's window; false when none shows.
  bool Shown() {
    return test::WaitUntil(
        [&] {
          const test::RunResult found = screen->Tool({"xdotool", "search", "--onlyvisible", "--name", "^Tolvar$"});
          window = found.out.substr(0, found.out.find('\n'));
          return found.status == 0 && !window.empty();
        },
        30s);
  }
  void Close() {
    const Geometry at = Where();
    Input({"mousemove", std::to_string(at.x + at.width - 21), std::to_string(at.y + 19), "click", "1"});
  }
  bool Becomes(const std::function<bool(const Geometry&)>& wanted) const {
    return test::WaitUntil([&] { return wanted(Where()); }, 5s);
  }
  void Input(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    const test::RunResult r = screen->Tool(std::move(args));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  bool HasColour(const Geometry& area, const std::string& file, std::string_view colour) const {
    const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                             std::to_string(area.x) + "+" + std::to_string(area.y);
    const test::RunResult r = screen->Tool({"convert", file, "-crop", crop, "-format", "%c", "histogram:info:-"});
    return r.out.find(colour) != std::string::npos;
  }

  std::string window;
};

TEST_F(RealInput, FramelessWindowUnderTheWindowManager) {
  std::atomic<bool> done = false;
  std::future<test::RunResult> run =
      std::async(std::launch::async, [&] { return Open("", *screen, 90s, [&] { return done.load(); }); });
  // An assertion that ends the test early ends the program too.
  const std::shared_ptr<void> end(nullptr, [&](void*) { done = true; });
  ASSERT_TRUE(Shown()) << "no window";
  ASSERT_TRUE(test::WaitUntil([&] { return Framed(); }, 30s)) << "the page never asked for its frame";

  const test::RunResult props = screen->Tool({"xprop", "-id", window});
  EXPECT_THAT(props.out, HasSubstr("_NET_WM_NAME(UTF8_STRING) = \"Tolvar\""));
  EXPECT_THAT(props.out, HasSubstr("program specified minimum size: 644 by 409"));
  // Flags: decorations given; the decorations: none.
  EXPECT_TRUE(std::regex_search(props.out, std::regex(R"(_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x[0-9a-f]+, 0x0)")))
      << props.out;

  Geometry at = Where();
  EXPECT_EQ(at.width, 1288);
  EXPECT_EQ(at.height, 818);

  // The title bar as the screen shows it, kept beside the test results.
  const std::string shot = test::built::WindowScreenshot();
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        return screen->Tool({"import", "-window", "root", shot}).status == 0 &&
               HasColour({.x = at.x + 40, .y = at.y + 2, .width = 300, .height = 34}, shot, "#1A1A1A");
      },
      10s))
      << "no title bar in " << shot;

  // A drag on the title moves the window with the pointer.
  const auto text = [](int v) { return std::to_string(v); };
  Input({"mousemove", text(at.x + 300), text(at.y + 19), "mousedown", "1", "sleep", "0.5", "mousemove",
         text(at.x + 350), text(at.y + 50), "sleep", "0.2", "mousemove", text(at.x + 450), text(at.y + 119), "sleep",
         "0.3", "mouseup", "1"});
  EXPECT_TRUE(Becomes([&](const Geometry& g) { return g.x == at.x + 150 && g.y == at.y + 100; })) << Where();
  at = Where();

  // Sizes below the minimum stop at it, asked for or dragged.
  Input({"windowsize", window, "1000", "700"});
  EXPECT_TRUE(Becomes([](const Geometry& g) { return g.width == 1000 && g.height == 700; })) << Where();
  Input({"windowsize", window, "300", "200"});
  EXPECT_TRUE(Becomes([](const Geometry& g) { return g.width == 644 && g.height == 409; })) << Where();
  Input({"windowsize", window, "1000", "700"});
  ASSERT_TRUE(Becomes([](const Geometry& g) { return g.width == 1000 && g.height == 700; })) << Where();
  at = Where();
  Input({"mousemove", text(at.x + at.width - 2), text(at.y + at.height - 2), "mousedown", "1", "sleep", "0.3",
         "mousemove", text(at.x + 400), text(at.y + 300), "sleep", "0.2", "mousemove", text(at.x + 100),
         text(at.y + 100), "sleep", "0.3", "mouseup", "1"});
  EXPECT_TRUE(Becomes([&](const Geometry& g) { return g.width == 644 && g.height == 409 && g.x == at.x; })) << Where();

  // A double click on the title maximises, and another restores: the drag
  // that the first press starts does not swallow the second.
  const auto maximised = [&] {
    return screen->Tool({"xprop", "-id", window, "_NET_WM_STATE"}).out.find("_NET_WM_STATE_MAXIMIZED_VERT") !=
           std::string::npos;
  };
  at = Where();
  Input({"mousemove", text(at.x + 300), text(at.y + 19), "click", "--repeat", "2", "--delay", "80", "1"});
  EXPECT_TRUE(test::WaitUntil(maximised, 5s)) << "a double click did not maximise";
  EXPECT_TRUE(Becomes([](const Geometry& g) { return g.width == 1920; })) << Where();
  std::this_thread::sleep_for(1s);  // the page learns its new size from its resize events
  Input({"mousemove", "300", "19", "click", "--repeat", "2", "--delay", "80", "1"});
  EXPECT_TRUE(test::WaitUntil([&] { return !maximised(); }, 5s)) << "a double click did not restore";
  EXPECT_TRUE(Becomes([&](const Geometry& g) { return g.width == 644 && g.height == 409; })) << Where();

  // The close button ends the program.
  Close();
  const bool ended = run.wait_for(20s) == std::future_status::ready;
  done = true;
  const test::RunResult r = run.get();
  EXPECT_TRUE(ended) << "the close button did not end the program";
  EXPECT_EQ(r.status, 0);
}

TEST_F(RealInput, AWebProcessCrashIsLoggedAndThePageComesBack) {
  std::atomic<bool> done = false;
  std::future<test::RunResult> run =
      std::async(std::launch::async, [&] { return Open("", *screen, 90s, [&] { return done.load(); }); });
  const std::shared_ptr<void> end(nullptr, [&](void*) { done = true; });
  ASSERT_TRUE(Shown()) << "no window";
  ASSERT_TRUE(test::WaitUntil([&] { return Framed(); }, 30s)) << "the page never asked for its frame";

  std::vector<pid_t> programs = Children(::getpid(), "tolvar_e2e");
  std::erase(programs, service.pid());  // the stand-in service goes by the same name
  ASSERT_EQ(programs.size(), 1u);
  const std::vector<pid_t> pages = Children(programs[0], "WebKitWebProces");
  ASSERT_FALSE(pages.empty()) << "no web process";
  backend->Reset();
  backend->Script("GET", "app", {.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<!doctype html>"});
  // SIGKILL: JavaScriptCore handles a SIGSEGV sent from outside itself.
  for (const pid_t page : pages) ::kill(page, SIGKILL);
  EXPECT_TRUE(test::WaitUntil([&] { return Framed(); }, 30s)) << "the page did not come back";

  Close();
  const bool ended = run.wait_for(20s) == std::future_status::ready;
  done = true;
  const test::RunResult r = run.get();
  EXPECT_TRUE(ended) << "the close button did not end the program";
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr(test::Logged("the page's web process crashed")));
}

}  // namespace
}  // namespace tolvar
