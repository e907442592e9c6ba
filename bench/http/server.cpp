// bench_http: the local HTTP service's servers on 127.0.0.1, for load tests.
//
//   json      CORS and HeaderAuthorization in front of GET /bench/json,
//             a small JSON answer run on the I/O threads
//   elevated  the full route table of an elevated instance; POST
//             /game/:id/play answers a small JSON
//   normal    the full route table of a normal instance: game requests are
//             probed for and forwarded to `elevated`, whose listener passes
//             the peer check
//
// Prints "json <port>", "elevated <port>", "normal <port>", then
// "probe_us <mean>": the mean time, in microseconds, of the TCP probe that
// servicePass makes three times per forwarded request (a connect and close
// to the elevated port). Serves until SIGINT or SIGTERM.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "devbackend/interrupts.h"
#include "http/routes.h"
#include "platform/process.h"
#include "process/probe.h"

namespace {

using namespace tolvar;
using namespace tolvar::http;

// The web application's origin, as the shipped settings name it; the load
// generator sends no Origin, as a local program doesn't.
constexpr std::string_view kOrigin = "http://127.0.0.1:14280";

// The bytes that the reference server sends as well (run.sh reads them from
// here).
constexpr std::string_view kJson =
    R"({"code":0,"message":"ok","data":{"name":"tolvar","version":"2.0","running":true}})";
constexpr std::string_view kPlayed = R"({"code":0,"message":"ok","data":{"played":true}})";

// The listener on the elevated port is taken to be our elevated copy.
class PassingListeners : public platform::Listeners {
 public:
  Result<> ElevatedPeer(std::uint16_t) const override { return {}; }
};

Router JsonRoutes() {
  Router router;
  router.Use("", CORS(std::string(kOrigin)));
  router.Use("", HeaderAuthorization());
  router.Add("GET", "/bench/json", {[](Request&, Reply& reply, const Next&) -> Result<> {
               reply.Json(std::string(kJson));
               return {};
             }},
             Runs::kInline);
  return router;
}

RouteInputs InputsWith(Elevated elevated) {
  return {.allowedOrigin = std::string(kOrigin), .needUpdate = [] { return false; }, .elevated = std::move(elevated)};
}

Endpoints ElevatedEndpoints() {
  return {.play = [](Request&, Reply& reply, const Next&) -> Result<> {
    reply.Json(std::string(kPlayed));
    return {};
  }};
}

// Mean microseconds of one probe, after a few to warm up.
double ProbeMicros(const process::Probes& prober, std::uint16_t port) {
  constexpr int kWarm = 200, kCount = 2000;
  for (int i = 0; i < kWarm; ++i) prober.Accepts(process::kProbeHost, port);
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kCount; ++i) prober.Accepts(process::kProbeHost, port);
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / kCount;
}

int Started(const char* name, const Result<std::uint16_t>& port) {
  if (!port) {
    std::cerr << "bench_http: " << name << ": " << port.error().Text() << "\n";
    return 0;
  }
  std::cout << name << " " << *port << "\n";
  return *port;
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::cerr << "usage: bench_http\n";
    return 2;
  }
  devbackend::Interrupts interrupts;
  platform::RaiseDescriptorLimit();  // as the service does

  std::unique_ptr<Server> json = NewServer(JsonRoutes());
  const int jsonPort = Started("json", json->Start("127.0.0.1", 0));
  if (jsonPort == 0) return 1;

  std::unique_ptr<Server> elevated =
      NewServer(Routes(InputsWith({.needed = [] { return false; }}), ElevatedEndpoints()));
  const int elevatedPort = Started("elevated", elevated->Start("127.0.0.1", 0));
  if (elevatedPort == 0) return 1;
  const auto peerPort = static_cast<std::uint16_t>(elevatedPort);

  process::Privilege privilege(platform::SystemAdminCheck());
  const process::Probes prober(privilege, platform::SystemNetwork());
  const PassingListeners listeners;
  Forwarder forwarder;
  std::unique_ptr<Server> normal = NewServer(Routes(
      InputsWith({.needed = [] { return true; },
                  .running = [&prober, peerPort] { return prober.Accepts(process::kProbeHost, peerPort); },
                  .start =
                      [] {
                        return http::ElevationStart{"{name=service elevated: not started by the benchmark}", nullptr};
                      },
                  .listeners = &listeners,
                  .forwarder = &forwarder,
                  .port = peerPort,
                  .waits = 3,
                  .pause = std::chrono::milliseconds(20)}),
      {}));
  if (Started("normal", normal->Start("127.0.0.1", 0)) == 0) return 1;

  char mean[32];
  std::snprintf(mean, sizeof mean, "%.1f", ProbeMicros(prober, peerPort));
  std::cout << "probe_us " << mean << std::endl;

  interrupts.Wait();
  normal->Stop();
  elevated->Stop();
  json->Stop();
  return 0;
}
