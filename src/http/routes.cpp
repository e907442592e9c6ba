// The route table of the local HTTP service.
#include "http/routes.h"

#include "core/log.h"

namespace tolvar::http {
namespace {

Handler Unbuilt(std::string what) {
  return [text = "the " + what + " endpoint is not built yet"](Request&, Reply& reply, const Next&) -> Result<> {
    reply.Text(text, 501);
    return {};
  };
}

}  // namespace

Endpoints UnbuiltEndpoints() {
  return {
      .service = Unbuilt("service state"),
      .install = Unbuilt("install"),
      .update = nullptr,
      .play = Unbuilt("play"),
      .stop = Unbuilt("stop"),
  };
}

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

  router.Add("GET", "/app/", {std::move(endpoints.service)}, Runs::kBlocking);
  router.Add("POST", "/app/install", {needUpdate, std::move(endpoints.install)}, Runs::kBlocking);
  if (endpoints.update) {
    router.Socket("/app/update", {}, std::move(endpoints.update));
  } else {
    router.Add("GET", "/app/update", {Unbuilt("update")});
  }

  router.Use("/game", needUpdate, Runs::kBlocking);
  router.Add("POST", "/game/:id/play", {servicePass, std::move(endpoints.play)}, Runs::kBlocking);
  router.Add("POST", "/game/:id/stop", {servicePass, std::move(endpoints.stop)}, Runs::kBlocking);
  return router;
}

Result<std::unique_ptr<Server>> Init(RouteInputs inputs, Endpoints endpoints) {
  return NewServer(Routes(std::move(inputs), std::move(endpoints)));
}

}  // namespace tolvar::http
