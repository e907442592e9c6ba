// Requests, answers and routing of the local HTTP service, free of any
// network code: the server turns bytes into a Request, lets a Router fill a
// Reply, and writes it.
//
// Routing works as a stack of layers tried in the order they were added:
// middlewares that run for every path beginning with a prefix, and routes
// for one method and path pattern. A layer runs its handlers in order; a
// handler either answers (fills the Reply and returns) or calls `next` to
// pass the request on to the next handler of the layer, and after the last
// one to the next matching layer. When nothing is left: 405 "Method Not
// Allowed" if a route has the path under another method, else 404
// "Cannot <METHOD> <path>". A handler's error becomes a 500 plain-text answer
// with the error's text; headers set before it stay.
//
// Paths are compared without regard to ASCII letter case, one trailing "/"
// is ignored, and nothing is percent-decoded. A GET route also answers HEAD.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/text.h"

namespace tolvar::http {

// Header names and values in the order they came or are to be sent.
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent, e.g. "POST"
  std::string target;  // path and query, exactly as sent
  unsigned version = 11;
  Fields headers;  // as received, repeated names included
  std::string body;
  std::uint16_t localPort = 0;  // the port the connection came in on

  // Path parameters of the matched route, as written in the path, and
  // request-local values that middlewares leave for later handlers.
  std::map<std::string, std::string, std::less<>> params;
  std::map<std::string, std::string, std::less<>> locals;

  // The target up to its "?".
  std::string_view Path() const;
  // The first value of a query parameter, percent-decoded ("+" stays "+");
  // none when the query does not name it.
  std::optional<std::string> Query(std::string_view name) const;
  // The first / the last value of a header (names in any case).
  std::optional<std::string_view> Header(std::string_view name) const;
  std::optional<std::string_view> LastHeader(std::string_view name) const;
};

class WebSocket;

// What a WebSocket route does with a connection once the opening handshake
// has succeeded. The handler runs on an I/O thread and must not block; it
// returns what to do with each message the peer sends (text or binary;
// none: discard), with the end of the connection (the read error's text),
// and, if the route has long work to do, that work, which then runs on a
// worker thread while the connection reads on (when no worker takes it, the
// connection closes with 1013, "try again later"). The connection reads
// until it ends, answering pings and a peer's close.
struct SocketEvents {
  std::function<void(std::string_view message)> message;
  std::function<void(const std::string& error)> end;
  std::function<void()> work;
};
using SocketHandler = std::function<SocketEvents(const Request& opening, const std::shared_ptr<WebSocket>&)>;

// An accepted WebSocket connection; safe to use from any thread.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queues a text message; messages go out in the order queued.
  virtual void Send(std::string text) = 0;
  // Starts the closing handshake (status 1000) after the queued messages.
  virtual void Close() = 0;
  // Closes the connection after the queued messages, without a closing
  // handshake.
  virtual void Drop() = 0;
};

struct Reply {
  int status = 200;
  Fields headers;  // framing headers (Content-Length, Connection, …) are the server's own
  std::string body;
  // Runs on a worker thread once the answer has been written, or its
  // writing has failed; when no worker takes it, it is logged and dropped.
  std::function<void()> written;
  // Set by a WebSocket route: the server accepts the handshake, sends the
  // headers above with its 101 answer, and hands the connection over.
  std::function<SocketEvents(const std::shared_ptr<WebSocket>&)> upgrade;

  std::optional<std::string_view> Header(std::string_view name) const;
  // Replaces every value of the header with this one.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value);
  // Drops every value of the header.
  void Remove(std::string_view name);
  // Adds a value to a comma-separated list header, once.
  void Vary(std::string_view value);

  // An answer with content type "application/json".
  void Json(std::string encoded, int code = 200);
  // An answer with content type "text/plain; charset=utf-8".
  void Text(std::string text, int code);
};

class Next;
// A middleware or a route's handler.
using Handler = std::function<Result<>(Request&, Reply&, const Next&)>;

// Passes the request on from inside a handler.
class Next {
 public:
  Result<> operator()() const;

 private:
  friend class Router;
  struct State;
  explicit Next(State& state) : state_(&state) {}
  State* state_;
};

// Whether a layer may block, and for how long. The server runs a request on
// the lane of the heaviest layer that matches it: on its I/O threads when
// all are kInline; on a small pool of its own when a layer may block only
// briefly (an answer that is cached as a rule, such as the version check),
// so that it never waits behind plays; else on the pool of the blocking
// requests (backend calls, process starts, waits).
enum class Runs { kInline, kBrief, kBlocking };

class Router {
 public:
  // For every request whose path begins with `prefix` (any letter case; ""
  // for all), in the order added among all layers.
  void Use(std::string prefix, Handler handler, Runs runs = Runs::kInline);
  // A route for one method; a ":name" segment of the pattern matches one
  // non-empty segment and keeps it as a parameter.
  void Add(std::string method, std::string_view pattern, std::vector<Handler> chain, Runs runs = Runs::kInline);
  // A GET route for WebSocket connections, behind `chain`. A request that
  // is not a valid opening handshake is answered 426 "Upgrade Required".
  void Socket(std::string_view pattern, std::vector<Handler> chain, SocketHandler handler, Runs runs = Runs::kInline);

  // The heaviest lane among the layers that the request would reach.
  Runs Lane(const Request& request) const;
  // Runs the request through the layers and fills `reply`.
  void Serve(Request& request, Reply& reply) const;
  // Runs the request through the layers that run on `lane` or a lighter
  // one; the first heavier layer that it reaches is not run, and `instead`
  // answers in its place (the server's answer when no worker takes the
  // request: the middlewares before it, such as the origin policy, still
  // apply).
  void Serve(Request& request, Reply& reply, Runs lane, const Handler& instead) const;

 private:
  struct Layer {
    bool route = false;
    std::string method;                 // routes
    std::vector<std::string> segments;  // of the prefix or pattern
    std::vector<Handler> chain;
    Runs runs = Runs::kInline;
  };
  friend class Next;
  std::vector<Layer> layers_;
};

// The request is a WebSocket opening handshake as RFC 6455 defines it: GET,
// HTTP/1.1 or later, "Connection: upgrade", "Upgrade: websocket",
// "Sec-WebSocket-Version: 13" and a key of 16 bytes in base64.
bool IsWebSocketHandshake(const Request& request);

}  // namespace tolvar::http
