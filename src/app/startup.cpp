#include "app/startup.h"

#include <functional>
#include <iostream>
#include <thread>

#include "app/logfile.h"
#include "core/log.h"
#include "desktop/window.h"
#include "http/game.h"
#include "http/server.h"
#include "http/service.h"
#include "platform/peer.h"
#include "platform/process.h"

namespace tolvar::app {
namespace {

// The handle of an elevated start, as the start log line shows it.
std::string HandleText(const process::P& p) {
  std::string text = "{name=" + p.Name;
  if (p.Parent) text += " parent=" + std::to_string(p.Parent->pid);
  return text + " elevated}";
}

// Whether the backend lists a newer version, by the version check.
std::function<Result<bool>()> NeedUpdate(install::ServiceObject& sv) {
  return [&sv]() -> Result<bool> {
    const Result<install::cacheStruct> latest = sv.LatestVersion();
    if (!latest) return Fail(latest.error());
    return latest->NeedUpdate;
  };
}

}  // namespace

process::StartTable StartFunctions(const Roles& roles) {
  return {{"service",
           [roles](const Flag&, const Config& config, const process::Embed& embed) { Service(roles, config, embed); }}};
}

process::ExitTable ExitFunctions(const Roles& roles) {
  return {{"service", [&probes = roles.machine.probes, drivers = roles.drivers] { ServiceExit(probes, *drivers); }}};
}

http::RouteInputs RouteInputs(const Config& config, Objects& objects, const process::Probes& probes) {
  install::ServiceObject& sv = *objects.sv;
  const process::Ps& ps = objects.ps;
  return {
      .allowedOrigin = http::OriginOf(config.App),
      .needUpdate = NeedUpdate(sv),
      .elevated = {
          .needed = [&sv] { return sv.Need2ndService(); },
          .running = [&probes] { return probes.ServiceAdminIsRunning(); },
          .start =
              [&ps] {
                return HandleText(ps.Start({.Name = "service", .Admin = true, .Flag = nullptr, .Attach = true}));
              },
          .listeners = &platform::SystemListeners(),
          .port = process::kServiceAdminPort,
      },
  };
}

desktop::ClientState ClientStateOf(install::ServiceObject& sv) {
  return {.installed = [&sv]() -> Result<bool> {
            const Result<install::InstallState> state = sv.IsInstall();
            if (!state) return Fail(state.error());
            return state->installed;
          },
          .needUpdate = NeedUpdate(sv)};
}

std::uint16_t ListenPort(const install::ServiceObject& sv, const process::Probes& probes) {
  if (sv.Need2ndService()) return process::kServicePort;
  return probes.TCPGather(process::kProbeHost, process::kServicePort) ? process::kServiceAdminPort
                                                                      : process::kServicePort;
}

void Service(const Roles& roles, const Config& config, const process::Embed& embed) {
  const process::Probes& probes = roles.machine.probes;
  if (Result<> removed = roles.entry.sv->UninstallOldVersion(); !removed) log::Error(removed.error().Text());
  if (probes.ServiceIsRunning()) {
    log::Error("Service is running");
    return;
  }

  // Lives until the process ends: the server's routes use it.
  ServiceObjects objects(config, embed, roles.machine, probes.IsUserAnAdmin());
  if (objects.steam) roles.drivers->Set(objects.steam, objects.rockstar);

  if (Result<> synced = objects.hardware.Sync(); !synced) log::Error("can't sync hardware");

  platform::RaiseDescriptorLimit();
  http::Server* listening = nullptr;  // set before it serves
  http::ServiceEndpoints app = http::Service({.config = config,
                                              .sv = *objects.sv,
                                              .ps = objects.ps,
                                              .stopListening = [&listening] { listening->StopListening(); },
                                              .exit = [] { log::Exit(0); }});
  http::Endpoints endpoints{.service = std::move(app.service),
                            .install = std::move(app.install),
                            .update = std::move(app.update),
                            .play = http::Play(objects.game),
                            .stop = http::Stop(objects.game)};
  Result<std::unique_ptr<http::Server>> server = http::Init(RouteInputs(config, objects, probes), std::move(endpoints));
  if (!server) log::Fatal(server.error().Text());
  listening = server->get();
  const std::uint16_t port = ListenPort(*objects.sv, probes);
  if (Result<> served = (*server)->Listen(process::kProbeHost, port); !served) log::Fatal(served.error().Text());
}

void ServiceExit(const process::Probes& probes, const Drivers& drivers) {
  if (!probes.IsUserAnAdmin()) return;
  drivers.Kill();
}

int Run(std::span<const std::string> args, const FileSet& configFiles, const process::Embed& embed) {
  StartLogFile(args);
  const Config& config = LoadConfig(configFiles);
  const Machine machine;
  Objects entry(config, embed, machine);

  Result<install::cacheStruct> latest = entry.sv->LatestVersion();
  if (!latest) log::Fatal(latest.error().Text());
  if (latest->NeedUpdate) {
    if (Result<> updated = entry.sv->Update(latest->App, nullptr, install::kUpdateFromStartup); !updated) {
      log::Fatal(updated.error().Text());
    }
    // Normally the update's hand-over ends the process before the wait does.
    std::this_thread::sleep_for(kUpdateWait);
    return 0;
  }

  const Roles roles{.machine = machine, .entry = entry, .drivers = std::make_shared<Drivers>()};
  const process::Dispatch dispatched =
      entry.ps.Handle(args.empty() ? args : args.subspan(1), StartFunctions(roles), ExitFunctions(roles));
  // A role has ended; its parent watcher may still be running.
  if (dispatched.role) log::Exit(0);
  const Flag& flag = dispatched.flag;

  // The window instance.
  if (flag.Install) {
    if (Result<> installed = entry.sv->InstallStep2(); !installed) log::Error(installed.error().Text());
  }
  std::thread serviceStart;
  if (!machine.probes.ServiceIsRunning()) {
    serviceStart = std::thread([&entry, &flag] {
      // An installed program leaves its service running; one run from
      // elsewhere, or from the development tree, takes it down with it.
      const Result<install::InstallState> state = entry.sv->IsInstall();
      const bool installed = state && state->installed;
      const bool attach = entry.sv->IsDev() || !installed;
      entry.ps.Start({.Name = "service", .Admin = false, .Flag = &flag, .Attach = attach});
    });
  }
  const std::unique_ptr<desktop::Prompt> prompt = desktop::SystemPrompt();
  static const FileSet kNone;
  const Result<> shown = desktop::Window({.app = config.App,
                                          .version = config.Service.Version,
                                          .state = ClientStateOf(*entry.sv),
                                          .dataDir = entry.sv->WebviewUserDataDir(),
                                          .libraryDir = entry.sv->TempDir(),
                                          .page = embed.Page != nullptr ? *embed.Page : kNone,
                                          .library = embed.Webview != nullptr ? *embed.Webview : kNone,
                                          .prompt = *prompt});
  if (!shown) std::cerr << "Error: " << shown.error().Text() << std::endl;
  if (serviceStart.joinable()) serviceStart.join();
  // The page's last "Data" call may still wait on the backend on a thread
  // of its own, using the service object: end without destroying it.
  log::Exit(0);
}

}  // namespace tolvar::app
