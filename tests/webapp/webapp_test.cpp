// The stand-in web application as headless Chromium renders it: served by
// the stand-in backend and driven through the page's browser harness
// (render.mjs beside this file), which opens it once per frame, clicks its
// buttons and prints what each frame shows. Each frame talks to a fake local
// service of its own: another stand-in, scripted to answer as the client
// would. Every server listens on an ephemeral port, and one Chromium run
// renders all the frames of a test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/embed.h"
#include "devbackend/server.h"
#include "http/middleware.h"
#include "http/routes.h"
#include "http/server.h"
#include "support/built.h"
#include "support/config.h"
#include "support/files.h"
#include "support/run.h"

namespace tolvar {
namespace test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr std::string_view kState =
    R"({"version":{"name":"2.0","code":20},"install":false,"open_time":0,"need_update":true})";

// Form-encodes a query value.
std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += {'%', kHex[u >> 4], kHex[u & 15]};
    }
  }
  return out;
}

// The text of the element with that id, up to its first child element.
std::string Text(const std::string& dom, const std::string& id) {
  std::smatch m;
  if (!std::regex_search(dom, m, std::regex("id=\"" + id + "\"[^>]*>([^<]*)"))) return "<no #" + id + ">";
  return m[1];
}

bool Hidden(const std::string& dom, const std::string& id) {
  std::smatch m;
  return std::regex_search(dom, m, std::regex("id=\"" + id + "\"[^>]*>")) &&
         m.str().find(" hidden") != std::string::npos;
}

class WebAppTest : public ::testing::Test {
 protected:
  struct Frame {
    std::string query;  // of the app's address, besides "local"
    std::string state;  // the fake local service's answer to GET /app/
    std::vector<std::string> clicks;
    std::string local;  // the local service's address; empty: a fake that answers `state`
  };
  // What a frame showed: its <main> as HTML, and what each click showed.
  struct Shown {
    std::string dom;
    std::vector<std::string> notes;
  };

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kChromium)) << kChromium << " is missing: run scripts/setup.sh";
    const Result<void> started = backend.Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
  }

  // A fake local service that answers GET /app/ with `state`, with the
  // cross-origin header as the client sends it, and every preflight.
  devbackend::Server& AddLocal(const std::string& state) {
    auto& local = *locals.emplace_back(std::make_unique<devbackend::Server>(DevConfig()));
    const Result<void> started = local.Start();
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    local.Script("GET", "app/", devbackend::Answer{.headers = kCors, .body = state});
    local.Script("OPTIONS", "*/*/*",
                 devbackend::Answer{.status = 204,
                                    .headers = {{"Access-Control-Allow-Origin", "*"},
                                                {"Access-Control-Allow-Methods", "GET,POST"},
                                                {"Access-Control-Allow-Headers", "authorization,content-type"}}});
    return local;
  }

  // Renders the frames, each with a fake local service of its own (the
  // locals, in order); what each frame showed.
  std::vector<Shown> Render(const std::vector<Frame>& frames) {
    nlohmann::json specs = nlohmann::json::array();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      const std::string local = !f.local.empty()    ? f.local
                                : i < locals.size() ? locals[i]->Url()
                                                    : AddLocal(f.state).Url();
      specs.push_back(
          {{"src", "/app?" + f.query + (f.query.empty() ? "" : "&") + "local=" + Encode(local)}, {"clicks", f.clicks}});
    }
    const nlohmann::json spec = {{"origin", backend.Url()}, {"frames", specs}};
    const RunResult r = test::Run({.argv = {test::built::Node(), test::built::WebAppRenderer(), spec.dump()},
                                   .env = {{"CHROMIUM", kChromium}},
                                   .timeout = std::chrono::seconds(90)});
    EXPECT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json printed = nlohmann::json::parse(r.out, nullptr, false);
    std::vector<Shown> parts;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      Shown& shown = parts.emplace_back();
      if (printed.is_array() && i < printed.size()) {
        shown.dom = printed[i].value("main", "");
        shown.notes = printed[i].value("notes", std::vector<std::string>{});
      }
      EXPECT_THAT(shown.dom, HasSubstr("id=\"game-list\"")) << "frame " << i << " did not render:\n" << r.out << r.err;
    }
    return parts;
  }

  const devbackend::Headers kCors = {{"Access-Control-Allow-Origin", "*"}};
  devbackend::Server backend{DevConfig()};
  std::vector<std::unique_ptr<devbackend::Server>> locals;
};

TEST_F(WebAppTest, ShowsTheWindowsAndTheLocalServicesState) {
  const std::vector<Shown> parts = Render({{
      .query = "service=" + Encode(kState),
      .state = R"({"version":{"name":"2.1","code":21},"install":true,"open_time":1765763202,"need_update":false})",
  }});
  const std::string& dom = parts.at(0).dom;

  EXPECT_TRUE(Hidden(dom, "param-problem"));
  EXPECT_EQ(Text(dom, "param-version"), "2.0 (code 20)");
  EXPECT_EQ(Text(dom, "param-install"), "no");
  EXPECT_EQ(Text(dom, "param-open-time"), "—");
  EXPECT_EQ(Text(dom, "param-need-update"), "yes");

  EXPECT_TRUE(Hidden(dom, "local-problem")) << Text(dom, "local-problem");
  EXPECT_TRUE(Hidden(dom, "local-warning"));
  EXPECT_EQ(Text(dom, "local-address"), locals.at(0)->Url());
  EXPECT_EQ(Text(dom, "local-version"), "2.1 (code 21)");
  EXPECT_EQ(Text(dom, "local-install"), "yes");
  EXPECT_THAT(dom, HasSubstr(R"(<dd id="local-open-time"><time datetime="2025-12-15T01:46:42.000Z">)"));
  EXPECT_EQ(Text(dom, "local-need-update"), "no");
  // The buttons follow the local service's fresher state.
  EXPECT_TRUE(Hidden(dom, "install"));
  EXPECT_TRUE(Hidden(dom, "update"));

  // Games of both launchers, each with its buttons.
  for (const devbackend::Game& game : devbackend::State::Games()) {
    EXPECT_THAT(dom, HasSubstr("<tr data-game=\"" + game.id + "\"><td>" + game.name + "</td>"));
  }
  EXPECT_THAT(dom, HasSubstr("<td>Steam</td>"));
  EXPECT_THAT(dom, HasSubstr("<td>Rockstar Games Launcher</td>"));

  const std::vector<devbackend::Request> asked = locals.at(0)->Requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().target, "/app/");
}

// A window state that is missing or broken, a local service that answers
// with an error envelope, and a local address that is not on this machine,
// are each shown in words.
TEST_F(WebAppTest, ShowsProblemsInWords) {
  const struct {
    std::string query;
    const char* local;  // the fake local service's answer to GET /app/
    const char* problem;
    const char* localProblem;
  } cases[] = {
      {"", R"({"error":1,"message":"Unknown error"})", "No service parameter", "Unknown error (error 1)"},
      {"service=%7Bnot+json", R"({"error":3,"message":"Service need update"})", "The service parameter is not JSON",
       "Service need update (error 3)"},
      {"service=%7B%22version%22%3A%222.0%22%7D", R"({"code":401,"reason":"unauthorized","message":"no token"})",
       R"("version" is not {"name": text, "code": whole number}; "install" is not true or false)",
       "Refused by the backend: no token (unauthorized, code 401)"},
      {"service=" + Encode(kState), R"({"version":{"name":"2.0"},"install":true})", "",
       R"(The answer is not a client state: "version" is not)"},
  };
  std::vector<Frame> frames;
  for (const auto& c : cases) frames.push_back({.query = c.query, .state = c.local});
  // Not on this machine: the default address in its place.
  frames.push_back({.query = "local=" + Encode("http://example.com:14201") + "&service=" + Encode(kState),
                    .state = R"({"error":1,"message":"Unknown error"})"});
  const std::vector<Shown> parts = Render(frames);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string& dom = parts.at(i).dom;
    SCOPED_TRACE(c.query);
    if (*c.problem) {
      EXPECT_FALSE(Hidden(dom, "param-problem"));
      EXPECT_THAT(Text(dom, "param-problem"), HasSubstr(c.problem));
      EXPECT_EQ(Text(dom, "param-version"), "—");
    } else {
      EXPECT_TRUE(Hidden(dom, "param-problem"));
    }
    EXPECT_FALSE(Hidden(dom, "local-problem"));
    EXPECT_THAT(Text(dom, "local-problem"), ::testing::StartsWith(c.localProblem));
    EXPECT_EQ(Text(dom, "local-version"), "—");
    EXPECT_THAT(dom, Not(HasSubstr("undefined")));
  }
  const std::string& far = parts.back().dom;
  EXPECT_FALSE(Hidden(far, "local-warning"));
  EXPECT_THAT(Text(far, "local-warning"), HasSubstr("is not a loopback http address"));
  EXPECT_EQ(Text(far, "local-address"), "http://127.0.0.1:14201");
}

// The buttons: what the local service answered, in words, and what the app
// sent it.
TEST_F(WebAppTest, ButtonsCallTheLocalServiceAndShowItsAnswers) {
  devbackend::Server& local = AddLocal(std::string(kState));
  const struct {
    const char* click;
    const char* path;  // where the fake local service answers it
    int status;
    const char* answer;
    const char* shown;
  } cases[] = {
      {"730 play", "game/730/play", 200, R"({"error":2,"message":"Service connect failed"})",
       "Service connect failed (error 2)"},
      {"570 play", "game/570/play", 400, R"({"error":"Invalid JSON"})", "Invalid JSON (HTTP 400)"},
      {"rockstar-gta5 play", "game/rockstar-gta5/play", 200,
       R"({"launcher":"PLAY_LAUNCHER_SOCIAL_CLUB","session":"s2-ab","type":"PLAY_TYPE_RENT"})",
       "Playing: session s2-ab, Rockstar Games Launcher, PLAY_TYPE_RENT"},
      {"rockstar-gta5 stop", "game/rockstar-gta5/stop", 200, R"({"data":{"session":"s2-ab"}})",
       "Stopped session s2-ab"},
      {"rockstar-rdr2 play", "game/rockstar-rdr2/play", 200,
       R"({"code":403,"reason":"no account","message":"no account free"})",
       "Refused by the backend: no account free (no account, code 403)"},
      {"rockstar-rdr2 stop", "game/rockstar-rdr2/stop", 500, "stop failed", "HTTP 500: stop failed"},
      {"install", "app/install", 200, R"({"data":1765763202})", "Installed."},
  };
  Frame frame{.query = "service=" + Encode(kState)};
  for (const auto& c : cases) {
    local.Script("POST", c.path, devbackend::Answer{.status = c.status, .headers = kCors, .body = c.answer});
    frame.clicks.emplace_back(c.click);
  }
  const std::vector<Shown> parts = Render({frame});
  const std::vector<std::string>& notes = parts.at(0).notes;
  ASSERT_EQ(notes.size(), std::size(cases)) << parts.at(0).dom;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_THAT(notes[i], ::testing::StartsWith(cases[i].shown)) << cases[i].click;
  }

  // The token on the game calls, a JSON body on the plays.
  int calls = 0;
  for (const devbackend::Request& request : local.Requests()) {
    if (request.method != "POST" || !request.target.starts_with("/game/")) continue;
    ++calls;
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.Header("Authorization"), "Bearer " + std::string(devbackend::State::kAppToken));
    if (request.target.ends_with("/play")) {
      EXPECT_THAT(request.Header("Content-Type").value_or(""), ::testing::StartsWith("application/json"));
      EXPECT_EQ(request.body, "{}");
    }
  }
  EXPECT_EQ(calls, 6);
}

// The update against the program's own local service (its router, with
// the origin policy that admits only the app's origin) whose update socket
// sends what a real update sends: progress, then the end or an error.
TEST_F(WebAppTest, UpdateShowsProgressAndTheResult) {
  const struct {
    std::vector<std::string> messages;  // on the update socket, before it ends
    const char* percent;                // the progress bar's last value
    const char* shown;
  } cases[] = {
      {{R"({"data":7})", R"({"data":20})", R"({"data":20})", R"({"data":64})", R"({"data":100})"},
       "100",
       "Update downloaded"},
      {{R"({"data":20})", R"({"data":35})", R"({"data":100})", R"({"error":5,"message":"Update failed"})"},
       "100",
       "Update failed (error 5)"},
      {{R"({"error":5,"message":"Update failed"})"}, "0", "Update failed (error 5)"},
      {{R"({"data":12})"}, "12", "The update connection ended at 12 % without a result."},
  };
  std::vector<std::unique_ptr<http::Server>> services;
  std::vector<Frame> frames;
  for (const auto& c : cases) {
    const auto json = [](const std::string& body) {
      return [body](http::Request&, http::Reply& reply, const http::Next&) -> Result<> {
        reply.Json(body);
        return {};
      };
    };
    http::Endpoints endpoints{
        .service = json(std::string(kState)),
        .install = json(R"({"error":1,"message":"Unknown error"})"),
        .update = [messages = c.messages](const http::Request&,
                                          const std::shared_ptr<http::WebSocket>& ws) -> http::SocketEvents {
          return {.work = [ws, messages] {
            for (const std::string& m : messages) ws->Send(m);
            ws->Drop();
          }};
        },
        .play = json("{}"),
        .stop = json("{}"),
    };
    http::RouteInputs inputs{.allowedOrigin = http::OriginOf(backend.Url()),
                             .needUpdate = [] { return Result<bool>(false); },
                             .elevated = {.needed = [] { return false; }}};
    auto& service = services.emplace_back(http::NewServer(http::Routes(std::move(inputs), std::move(endpoints))));
    const Result<std::uint16_t> port = service->Start("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value()) << port.error().Text();
    frames.push_back({.query = "service=" + Encode(kState),
                      .clicks = {"update"},
                      .local = "http://127.0.0.1:" + std::to_string(*port)});
  }
  const std::vector<Shown> parts = Render(frames);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].shown);
    const std::string& dom = parts.at(i).dom;
    EXPECT_TRUE(Hidden(dom, "local-problem")) << Text(dom, "local-problem") << " (the origin policy refused the app?)";
    EXPECT_FALSE(Hidden(dom, "update-progress"));
    EXPECT_THAT(dom,
                HasSubstr(R"(<progress id="update-bar" max="100" value=")" + std::string(cases[i].percent) + "\""));
    EXPECT_EQ(Text(dom, "update-percent"), std::string(cases[i].percent) + " %");
    const std::vector<std::string>& notes = parts.at(i).notes;
    ASSERT_EQ(notes.size(), 1u) << dom;
    EXPECT_THAT(notes[0], ::testing::StartsWith(cases[i].shown));
  }
  for (auto& service : services) service->Stop();
}

}  // namespace
}  // namespace test
}  // namespace tolvar
