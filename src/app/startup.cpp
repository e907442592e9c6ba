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
std::string HandleText(const process::RoleHandle& p) {
  std::string text = "{name=" + p.name;
  if (p.parent) text += " parent=" + std::to_string(p.parent->pid);
  return text + " elevated}";
}

// Whether the backend lists a newer version, by the version check.
std::function<Result<bool>()> NeedUpdate(install::VersionCheck& versions) {
  return [&versions]() -> Result<bool> {
    const Result<install::VersionStatus> latest = versions.LatestVersion();
    if (!latest) return Fail(latest.error());
    return latest->needUpdate;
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

http::RouteInputs RouteInputs(const Config& config, ServiceObjects& objects, const Machine& machine) {
  install::VersionCheck& versions = objects.versions;
  const process::ProcessControl& control = objects.control;
  const process::Probes& probes = machine.probes;
  return {
      .allowedOrigin = http::OriginOf(config.app),
      .needUpdate = NeedUpdate(versions),
      .elevated = {
          .needed = [&probes] { return probes.NeedsElevatedService(); },
          .running = [&probes] { return probes.ServiceAdminIsRunning(); },
          .start = [&control]() -> http::ElevationStart {
            const process::RoleHandle p =
                control.Start({.name = "service", .admin = true, .flag = nullptr, .attach = true});
            return {HandleText(p), [elevated = p.elevated] { return elevated.Refused(); }};
          },
          .listeners = &machine.facilities.listeners,
          .forwarder = &objects.forwarder,
          .port = process::kServiceAdminPort,
      },
  };
}

desktop::ClientState ClientStateOf(install::Locations& locations, install::VersionCheck& versions,
                                   const platform::Listeners& listeners) {
  return {.installed = [&locations]() -> Result<bool> {
            const Result<install::InstallState> state = locations.IsInstall();
            if (!state) return Fail(state.error());
            return state->installed;
          },
          .needUpdate = NeedUpdate(versions),
          .servicePeer = [&listeners]() -> Result<> {
            Result<> ours = listeners.UserPeer(process::kServicePort);
            if (!ours)
              return Fail(Wrap("another program holds port " + std::to_string(process::kServicePort), ours.error()));
            return {};
          }};
}

std::uint16_t ListenPort(const process::Probes& probes) {
  if (probes.NeedsElevatedService()) return process::kServicePort;
  return probes.Accepts(process::kProbeHost, process::kServicePort) ? process::kServiceAdminPort
                                                                    : process::kServicePort;
}

void Service(const Roles& roles, const Config& config, const process::Embed& embed) {
  const process::Probes& probes = roles.machine.probes;
  if (Result<> removed = roles.entry.installer.UninstallOldVersion(); !removed) log::Error(removed.error().Text());
  if (probes.ServiceIsRunning()) {
    log::Error("Service is running");
    return;
  }

  // Lives until the process ends: the server's routes use it.
  ServiceObjects objects(config, embed, roles.machine, probes.IsUserAnAdmin());
  if (objects.steam) roles.drivers->Set(objects.steam, objects.rockstar);

  if (Result<> synced = objects.hardware.Sync(); !synced) log::Error("can't sync hardware");

  if (const std::optional<std::uint64_t> descriptors = platform::RaiseDescriptorLimit()) {
    log::Info("descriptors: " + std::to_string(*descriptors));
  }
  http::Server* listening = nullptr;  // set before it serves
  http::ServiceEndpoints app = http::Service({.config = config,
                                              .locations = objects.locations,
                                              .versions = objects.versions,
                                              .installer = objects.installer,
                                              .updater = objects.updater,
                                              .control = objects.control,
                                              .stopListening = [&listening] { listening->StopListening(); },
                                              .exit = [] { log::Exit(0); }});
  http::Endpoints endpoints{.service = std::move(app.service),
                            .install = std::move(app.install),
                            .update = std::move(app.update),
                            .play = http::Play(objects.game),
                            .stop = http::Stop(objects.game)};
  const std::uint16_t port = ListenPort(probes);
  http::RouteInputs inputs = RouteInputs(config, objects, roles.machine);
  inputs.passedOnOnly = port == process::kServiceAdminPort;
  Result<std::unique_ptr<http::Server>> server = http::Init(std::move(inputs), std::move(endpoints));
  if (!server) log::Fatal(server.error().Text());
  listening = server->get();
  if (Result<> served = (*server)->Listen(process::kProbeHost, port); !served) log::Fatal(served.error().Text());
}

void ServiceExit(const process::Probes& probes, const Drivers& drivers) {
  if (!probes.IsUserAnAdmin()) return;
  drivers.Kill();
}

int Run(std::span<const std::string> args, const FileSet& configFiles, const process::Embed& embed) {
  StartLogFile(args);
  const Config config = LoadConfig(configFiles);
  const Machine machine(SystemFacilities(TransferLimitsOf(config.network)));
  Objects entry(config, embed, machine);

  Result<install::VersionStatus> latest = entry.versions.LatestVersion();
  if (!latest) log::Fatal(latest.error().Text());
  if (latest->needUpdate) {
    if (Result<> updated = entry.updater.Update(latest->app, nullptr, install::UpdateOrigin::kStartup); !updated) {
      log::Fatal(updated.error().Text());
    }
    // Normally the update's hand-over ends the process before the wait does.
    std::this_thread::sleep_for(kUpdateWait);
    return 0;
  }

  const Roles roles{.machine = machine, .entry = entry, .drivers = std::make_shared<Drivers>()};
  const process::Dispatch dispatched =
      entry.control.Handle(args.empty() ? args : args.subspan(1), StartFunctions(roles), ExitFunctions(roles));
  // A role has ended; its parent watcher may still be running.
  if (dispatched.role) log::Exit(0);
  const Flag& flag = dispatched.flag;

  // The window instance.
  if (flag.install) {
    if (Result<> installed = entry.installer.WriteMarkerAndRegister(); !installed) {
      log::Error(installed.error().Text());
    }
  }
  std::thread serviceStart;
  if (!machine.probes.ServiceIsRunning()) {
    serviceStart = std::thread([&entry, &flag] {
      // An installed program leaves its service running; one run from
      // elsewhere, or from the development tree, takes it down with it.
      const Result<install::InstallState> state = entry.locations.IsInstall();
      const bool installed = state && state->installed;
      const bool attach = entry.locations.IsDev() || !installed;
      entry.control.Start({.name = "service", .admin = false, .flag = &flag, .attach = attach});
    });
  }
  const std::unique_ptr<desktop::Prompt> prompt = desktop::SystemPrompt();
  static const FileSet kNone;
  const Result<> shown =
      desktop::Window({.app = config.app,
                       .version = config.service.version,
                       .state = ClientStateOf(entry.locations, entry.versions, machine.facilities.listeners),
                       .dataDir = entry.locations.WebviewUserDataDir(),
                       .libraryDir = entry.locations.TempDir(),
                       .page = embed.page != nullptr ? *embed.page : kNone,
                       .library = embed.webview != nullptr ? *embed.webview : kNone,
                       .prompt = *prompt});
  if (!shown) std::cerr << "Error: " << shown.error().Text() << std::endl;
  if (serviceStart.joinable()) serviceStart.join();
  // The page's last "Data" call may still wait on the backend on a thread
  // of its own, using the install objects: end without destroying them.
  log::Exit(0);
}

}  // namespace tolvar::app
