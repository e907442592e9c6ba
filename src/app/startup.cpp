#include "app/startup.h"

#include <iostream>
#include <thread>

#include "core/log.h"
#include "desktop/window.h"
#include "http/server.h"
#include "platform/process.h"

namespace tolvar::app {

process::StartTable StartFunctions(Context& ctx) {
  return {{"service",
           [&ctx](const Flag&, const Config& config, const process::Embed& embed) { Service(ctx, config, embed); }}};
}

process::ExitTable ExitFunctions(Context& ctx) {
  return {{"service", [&ctx] { ServiceExit(ctx); }}};
}

std::uint16_t ListenPort(const install::ServiceObject& sv, const process::Probes& probes) {
  if (sv.Need2ndService()) return process::kServicePort;
  return probes.TCPGather(process::kProbeHost, process::kServicePort) ? process::kServiceAdminPort
                                                                      : process::kServicePort;
}

void Service(Context& ctx, const Config& config, const process::Embed& embed) {
  if (Result<> removed = ctx.sv->UninstallOldVersion(); !removed) log::Error(removed.error().Text());
  if (ctx.probes.ServiceIsRunning()) {
    log::Error("Service is running");
    return;
  }

  ctx.Replace(ctx.sv, install::NewService(config, ctx));
  ctx.Replace(ctx.api, std::make_unique<backend::Api>(config, platform::NewHttpClient()));
  ctx.Replace(ctx.hardware, std::make_unique<hardware::Hardware>(config));
  ctx.Replace(ctx.ps, std::make_unique<process::Ps>(config, embed));
  if (ctx.probes.IsUserAnAdmin()) {
    ctx.SetDrivers(std::make_unique<launcher::Steam>(), std::make_unique<launcher::Rockstar>(embed));
  }

  if (Result<> synced = ctx.hardware->Sync(); !synced) log::Error("can't sync hardware");

  platform::RaiseDescriptorLimit();
  Result<std::unique_ptr<http::Server>> server = http::Init(ctx);
  if (!server) log::Fatal(server.error().Text());
  const std::uint16_t port = ListenPort(*ctx.sv, ctx.probes);
  if (Result<> served = (*server)->Listen(process::kProbeHost, port); !served) log::Fatal(served.error().Text());
}

void ServiceExit(Context& ctx) {
  if (!ctx.probes.IsUserAnAdmin()) return;
  if (launcher::Steam* steam = ctx.steam()) steam->Kill();
  if (launcher::Rockstar* rockstar = ctx.rockstar()) rockstar->Kill();
}

int Run(std::span<const std::string> args, const FileSet& configFiles, const process::Embed& embed) {
  const Config& config = LoadConfig(configFiles);
  Context ctx(config);
  ctx.api = std::make_unique<backend::Api>(config, platform::NewHttpClient());
  ctx.sv = install::NewService(config, ctx);
  ctx.ps = std::make_unique<process::Ps>(config, embed);

  Result<install::cacheStruct> latest = ctx.sv->LatestVersion();
  if (!latest) log::Fatal(latest.error().Text());
  if (latest->NeedUpdate) {
    // Normally the update's hand-over ends the process before the wait does.
    (void)ctx.sv->Update(latest->App, nullptr, 2);
    std::this_thread::sleep_for(kUpdateWait);
    return 0;
  }

  const auto dispatched =
      ctx.ps->Handle(args.empty() ? args : args.subspan(1), StartFunctions(ctx), ExitFunctions(ctx));
  // A role has ended; its parent watcher may still be running.
  if (dispatched.first) log::Exit(0);
  const Flag& flag = dispatched.second;

  // The window instance.
  if (flag.Install) {
    if (Result<> installed = ctx.sv->InstallStep2(); !installed) log::Error(installed.error().Text());
  }
  std::thread serviceStart;
  if (!ctx.probes.ServiceIsRunning()) {
    serviceStart = std::thread([&ctx, &flag] {
      // An installed program leaves its service running; one run from
      // elsewhere, or from the development tree, takes it down with it.
      const Result<install::InstallState> state = ctx.sv->IsInstall();
      const bool installed = state && state->installed;
      const bool attach = ctx.sv->IsDev() || !installed;
      ctx.ps->Start({.Name = "service", .Admin = false, .Flag = &flag, .Attach = attach});
    });
  }
  if (Result<> shown = desktop::Window(ctx); !shown) std::cerr << "Error: " << shown.error().Text() << std::endl;
  if (serviceStart.joinable()) serviceStart.join();
  return 0;
}

}  // namespace tolvar::app
