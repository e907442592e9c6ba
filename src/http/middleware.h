// The middlewares of the local HTTP service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/router.h"
#include "platform/peer.h"

namespace tolvar::http {

// The request-local value that holds the caller's bearer token.
inline constexpr std::string_view kHeaderAuthorization = "HeaderAuthorization";

// "scheme://host[:port]" of an absolute address, in lower case, the port
// left out when it is the scheme's default; empty when the address has no
// scheme or host.
std::string OriginOf(std::string_view url);

// Cross-origin headers for the web application at `allowedOrigin` (an
// origin as OriginOf gives it). Refuses with 403, before anything else runs,
// a request whose Origin is another one (or "null"), and one whose Host is
// not 127.0.0.1 or localhost with the port it came in on. A request without
// Origin is a local program's and passes. OPTIONS requests are answered
// here with 204.
Handler CORS(std::string allowedOrigin);

// Stores the last "Authorization" value, with every "Bearer " removed, as
// the request-local value kHeaderAuthorization.
Handler HeaderAuthorization();

// Refuses requests while the version check fails (error 1) or an update is
// pending (error 3). `needUpdate` answers the version check: whether this
// version is no longer supported.
Handler NeedUpdate(std::function<Result<bool>()> needUpdate);

class Forwarder;

// A start of the elevated instance, as the start line shows it and as the
// requests that wait for it learn that it will not come.
struct ElevationStart {
  std::string handle;             // the handle's text
  std::function<bool()> refused;  // true once the start failed or was refused
};

// How servicePass reaches the elevated service instance.
struct Elevated {
  std::function<bool()> needed;           // this process is not elevated
  std::function<bool()> running;          // something listens on `port`
  std::function<ElevationStart()> start;  // starts it
  const platform::Listeners* listeners;   // who listens on `port`
  Forwarder* forwarder;                   // passes requests on to `port`
  std::uint16_t port = 14202;
  int waits = 60;  // pauses while it does not answer
  std::chrono::milliseconds pause{1000};
};

// An answer of another server, as servicePass hands it back.
struct Forwarded {
  int status = 0;
  Fields headers;
  std::string body;
};

// Sends requests to 127.0.0.1:port, keeping connections open between them.
// Safe for concurrent use.
class Forwarder {
 public:
  Forwarder();
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // The request with its method, target, headers and body as received (Host
  // and the body's length follow from the new address and the body; Expect
  // is left out, the body being complete), and the whole answer. No
  // time-out.
  Result<Forwarded> Send(const Request& request, std::uint16_t port);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs game requests in the elevated instance: lets them through in an
// elevated process, else starts the elevated instance when it does not
// answer, waits for it, checks that it is this program, forwards the request
// and copies the answer back. Requests that find it silent while a start is
// under way wait for that start instead of starting another (one consent
// prompt for many plays); a refused start answers all of them at once, and
// the next request may start it again.
Handler ServicePass(Elevated elevated);

}  // namespace tolvar::http
