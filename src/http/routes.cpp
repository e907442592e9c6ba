// The route table of the local HTTP service.
#include "app/context.h"
#include "core/log.h"
#include "http/server.h"
#include "process/probe.h"

namespace tolvar::http {
namespace {

Handler Unbuilt(std::string what) {
  return [text = "the " + what + " endpoint is not built yet"](Request&, Reply& reply, const Next&) -> Result<> {
    reply.Text(text, 501);
    return {};
  };
}

// The handle of an elevated start, as the start log line shows it.
std::string HandleText(const process::P& p) {
  std::string text = "{name=" + p.Name;
  if (p.Parent) text += " parent=" + std::to_string(p.Parent->pid);
  return text + " elevated}";
}

}  // namespace

Result<> Server::Listen(std::string_view host, std::uint16_t port) {
  if (Result<std::uint16_t> started = Start(host, port); !started) return Fail(started.error());
  Wait();
  return {};
}

Endpoints UnbuiltEndpoints() {
  return {
      .service = Unbuilt("service state"),
      .install = Unbuilt("install"),
      .update = nullptr,
      .play = Unbuilt("play"),
      .stop = Unbuilt("stop"),
  };
}

Services ProcessServices(app::Context& ctx) {
  return {
      .allowedOrigin = OriginOf(ctx.config.App),
      .latestVersion = [&ctx] { return ctx.sv->LatestVersion(); },
      .elevated = {
          .needed = [&ctx] { return ctx.sv->Need2ndService(); },
          .running = [&ctx] { return ctx.probes.ServiceAdminIsRunning(); },
          .start =
              [&ctx] {
                return HandleText(ctx.ps->Start({.Name = "service", .Admin = true, .Flag = nullptr, .Attach = true}));
              },
          .listeners = &platform::SystemListeners(),
          .port = process::kServiceAdminPort,
      },
  };
}

SocketEvents RootSocket(const std::shared_ptr<WebSocket>&) {
  return {.message = nullptr, .end = [](const std::string& error) { log::Info("read: " + error); }};
}

Router Routes(Services services, Endpoints endpoints) {
  const Handler needUpdate = NeedUpdate(std::move(services.latestVersion));
  const Handler servicePass = ServicePass(std::move(services.elevated));

  Router router;
  router.Use("", CORS(std::move(services.allowedOrigin)));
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

Result<std::unique_ptr<Server>> Init(app::Context& ctx) {
  return NewServer(Routes(ProcessServices(ctx), UnbuiltEndpoints()));
}

}  // namespace tolvar::http
