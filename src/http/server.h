// The local HTTP service on 127.0.0.1.
//
// The server reads and writes on a few I/O threads that never block. A
// request whose layers may block runs on a worker (Runs, router.h): a brief
// one on a small pool of its own, a blocking one on the pool of at most 64
// workers and 1,024 waiting requests; a request that no worker takes (the
// queue is full, no thread can be made) is answered 503 with the error
// envelope {"error":1,"message":"busy"} at once, by the layers before the
// first one that blocks (the origin policy still applies). Answers are
// written back from the I/O threads. Framework answers: a request head over
// 4,096 bytes → 431, a body over 4 MiB → 413, a malformed request → 400,
// each closing the connection. A WebSocket message over 64 KiB closes its
// connection with 1009, refused by its frame's header before its payload is
// read. No time-outs for reading, writing or idle connections. A failed
// accept (out of descriptors) is logged once a minute, and accepting goes
// on. Nothing a handler throws leaves an I/O thread or a worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "http/pool.h"
#include "http/router.h"

namespace tolvar::http {

inline constexpr std::size_t kHeadLimit = 4096;
inline constexpr std::uint64_t kBodyLimit = 4 << 20;

class Server {
 public:
  virtual ~Server() = default;
  // Listens on host:port (an IPv4 address; port 0 picks a free one) and
  // serves on threads of its own. The port it listens on.
  virtual Result<std::uint16_t> Start(std::string_view host, std::uint16_t port) = 0;
  // Blocks until Stop.
  virtual void Wait() = 0;
  // Stops listening, drops every connection, and waits for the threads.
  virtual void Stop() = 0;
  // Closes the listener and keeps serving the connections already made;
  // returns once the port accepts no more. Not from an I/O thread.
  virtual void StopListening() = 0;

  // Start, then serve until the process ends; an error when the address
  // can't be listened on.
  Result<> Listen(std::string_view host, std::uint16_t port);
};

struct ServerLimits {
  PoolLimits blocking{.workers = 64, .queue = 1024};  // Runs::kBlocking
  PoolLimits brief{.workers = 4, .queue = 1024};      // Runs::kBrief
  ThreadMaker threads = MakeThread;                   // the workers'
  std::size_t socketMessage = 64 << 10;               // bytes of one WebSocket message
};

std::unique_ptr<Server> NewServer(Router router, const ServerLimits& limits = {});

// One request as a connection's reader makes it of the bytes that arrive,
// with the server's limits, refusals and conversion, for tests and fuzzing
// without sockets: `bytes` are all that the peer sends before it closes.
struct Received {
  enum class Outcome {
    kRequest,  // whole: served next
    kRefused,  // answered `status` (400, 413 or 431), then closed
    kClosed,   // the bytes ended first, or held nothing: closed unanswered
  };
  Outcome outcome = Outcome::kClosed;
  int status = 0;
  Request request;
  bool keepAlive = false;  // another request may follow the answer
  bool interim = false;    // "100 Continue" was sent before the body
  std::size_t used = 0;    // bytes of this request; the next one starts after them
};
Received ReadRequest(std::string_view bytes, std::uint16_t localPort);

}  // namespace tolvar::http
