// The route table of the local HTTP service.
#include "http/routes.h"

#include "core/log.h"

namespace tolvar::http {

SocketEvents RootSocket(const Request&, const std::shared_ptr<WebSocket>&) {
  return {.message = nullptr, .end = [](const std::string& error) { log::Info("read: " + error); }};
}

Router Routes(RouteInputs inputs, Endpoints endpoints) {
  const Handler needUpdate = NeedUpdate(std::move(inputs.needUpdate));
  const Handler servicePass = ServicePass(std::move(inputs.elevated));

  Router router;
  router.Use("", CORS(std::move(inputs.allowedOrigin)));
  router.Use("", HeaderAuthorization());
  router.Socket("/", {}, RootSocket);

  // The state and the update gate ask the version check, which the backend
  // answers once an hour: brief, never behind plays.
  if (endpoints.service) router.Add("GET", "/app/", {std::move(endpoints.service)}, Runs::kBrief);
  if (inputs.passedOnOnly) {
    const Handler forbidden = [](Request&, Reply& reply, const Next&) -> Result<> {
      reply.Text("Forbidden", 403);
      return {};
    };
    router.Add("POST", "/app/install", {forbidden});
    router.Socket("/app/update", {forbidden}, RootSocket);
  } else {
    if (endpoints.install) {
      router.Add("POST", "/app/install", {needUpdate, std::move(endpoints.install)}, Runs::kBlocking);
    }
    if (endpoints.update) router.Socket("/app/update", {}, std::move(endpoints.update));
  }

  router.Use("/game", needUpdate, Runs::kBrief);
  // The elevated pass-through forwards whatever it lets by: in a normal
  // instance the game routes exist even without endpoints of their own.
  const auto game = [&](Handler endpoint) {
    std::vector<Handler> chain{servicePass};
    if (endpoint) chain.push_back(std::move(endpoint));
    return chain;
  };
  router.Add("POST", "/game/:id/play", game(std::move(endpoints.play)), Runs::kBlocking);
  router.Add("POST", "/game/:id/stop", game(std::move(endpoints.stop)), Runs::kBlocking);
  return router;
}

Result<std::unique_ptr<Server>> Init(RouteInputs inputs, Endpoints endpoints) {
  return NewServer(Routes(std::move(inputs), std::move(endpoints)));
}

}  // namespace tolvar::http
