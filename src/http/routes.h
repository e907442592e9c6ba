// The route table of the local HTTP service: which middlewares and handlers
// answer which requests. The inputs are made by whoever builds the process's
// objects; nothing here reaches for them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "http/middleware.h"
#include "http/router.h"
#include "http/server.h"

namespace tolvar::http {

// The handlers of the service and the game endpoints. A table built without
// one (tests and benchmarks serve only some) has no such route: 404.
struct Endpoints {
  Handler service;       // GET /app/
  Handler install;       // POST /app/install
  SocketHandler update;  // GET /app/update
  Handler play;          // POST /game/:id/play
  Handler stop;          // POST /game/:id/stop
};

// What the middlewares of the table need from the process: the web
// application's origin, the version check of the update gate, and the way to
// the elevated instance.
struct RouteInputs {
  std::string allowedOrigin;
  std::function<Result<bool>()> needUpdate;
  Elevated elevated;
  // The elevated copy beside the user's own, on a port that every local
  // process can reach: it serves the game requests passed on to it, and the
  // install and update routes (the user's copy's) answer 403.
  bool passedOnOnly = false;
};

// The root WebSocket: reads and discards every message; logs "read: <error>"
// at info level when the connection ends. Never writes.
SocketEvents RootSocket(const Request&, const std::shared_ptr<WebSocket>&);

// The route table with every middleware, in the order routes are tried.
Router Routes(RouteInputs inputs, Endpoints endpoints);

// A configured server with every route, not yet listening.
Result<std::unique_ptr<Server>> Init(RouteInputs inputs, Endpoints endpoints);

}  // namespace tolvar::http
