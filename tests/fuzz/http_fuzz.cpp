// The bytes one connection sends to the local HTTP service: read the way the
// server reads them, request after request, each served by the real route
// table and middlewares in memory, until the connection is refused, upgraded
// or closed. The route table runs in four states of the process, with fake
// version checks and an elevated copy that is never started.
#include <chrono>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/text.h"
#include "fuzz.h"
#include "http/routes.h"

namespace tolvar::http {
namespace {

constexpr std::uint16_t kPort = 14201;
constexpr std::string_view kApp = "http://127.0.0.1:14280";

// The elevated copy's listener is never asked about: it never runs.
class NoListeners : public platform::Listeners {
 public:
  Result<> ElevatedPeer(std::uint16_t) const override { return Fail("no elevated copy in a fuzz run"); }
};

class NoSocket : public WebSocket {
 public:
  void Send(std::string) override {}
  void Close() override {}
  void Drop() override {}
};

Router Table(Result<bool> needUpdate, bool needElevated) {
  static const NoListeners listeners;
  RouteInputs inputs{
      .allowedOrigin = std::string(kApp),
      .needUpdate = [needUpdate = std::move(needUpdate)] { return needUpdate; },
      .elevated = {
          .needed = [needElevated] { return needElevated; },
          .running = [] { return false; },
          .start =
              [] {
                return ElevationStart{"{name=service elevated}", nullptr};
              },
          .listeners = &listeners,
          .port = 14202,
          .waits = 0,
          .pause = std::chrono::milliseconds(0),
      },
  };
  return Routes(std::move(inputs), {});
}

const std::vector<Router>& Tables() {
  static const std::vector<Router> tables = [] {
    std::vector<Router> t;
    t.push_back(Table(false, false));                         // elevated and up to date
    t.push_back(Table(true, false));                          // an update is pending
    t.push_back(Table(Fail("version check failed"), false));  // the check fails
    t.push_back(Table(false, true));                          // needs the elevated copy, which does not start
    return t;
  }();
  return tables;
}

// What the cross-origin gate lets through: one Host naming this service on
// the port the connection came in on, and no Origin but the application's.
bool Admissible(const Request& request) {
  const auto host = request.Header("Host");
  if (!host || host != request.LastHeader("Host")) return false;
  const std::string port = ":" + std::to_string(kPort);
  if (*host != "127.0.0.1" + port && !EqualFold(*host, "localhost" + port)) return false;
  for (const auto& [name, value] : request.headers) {
    if (EqualFold(name, "Origin") && !EqualFold(value, kApp)) return false;
  }
  return true;
}

// Serves one request in every state; false when the connection is handed
// to a WebSocket.
bool Serve(const Request& received) {
  bool upgraded = false;
  for (const Router& router : Tables()) {
    Request request = received;
    router.Lane(request);  // as the server asks before it serves
    Reply reply;
    router.Serve(request, reply);
    FUZZ_CHECK(reply.status >= 100 && reply.status <= 599);
    // The gate answers a request from elsewhere before anything runs, and
    // only such a request is forbidden.
    FUZZ_CHECK(Admissible(received) == (reply.status != 403));
    if (reply.upgrade) {
      FUZZ_CHECK(IsWebSocketHandshake(received));
      const SocketEvents events = reply.upgrade(std::make_shared<NoSocket>());
      if (events.message) events.message("hello");
      if (events.end) events.end("EOF");
      upgraded = true;
    }
  }
  return !upgraded;
}

}  // namespace
}  // namespace tolvar::http

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tolvar::http::Received;
  const tolvar::log::Capture quiet;  // the elevated-start and WebSocket lines
  std::string_view bytes = tolvar::fuzz::Text(data, size);
  for (;;) {
    const Received received = tolvar::http::ReadRequest(bytes, tolvar::http::kPort);
    FUZZ_CHECK(received.used <= bytes.size());
    if (received.outcome == Received::Outcome::kRefused) {
      FUZZ_CHECK(received.status == 400 || received.status == 413 || received.status == 431);
    }
    if (received.outcome != Received::Outcome::kRequest) break;
    FUZZ_CHECK(received.used > 0 && !received.request.method.empty() && !received.request.target.empty());
    if (!tolvar::http::Serve(received.request) || !received.keepAlive) break;
    bytes.remove_prefix(received.used);
  }
  return 0;
}
