#include "app/objects.h"

#include "core/log.h"

namespace tolvar::app {

Facilities SystemFacilities() {
  return {.folders = platform::SystemUserFolders(),
          .admin = platform::SystemAdminCheck(),
          .network = platform::SystemNetwork(),
          .processes = platform::SystemProcesses(),
          .shell = platform::SystemShell(),
          .launcherLocations = launcher::SystemLocations(),
          .codeSigning = platform::SystemCodeSigning(),
          .listeners = platform::SystemListeners(),
          .machineId = platform::SystemMachineIdReader(),
          .inventory = platform::SystemInventory(),
          .httpClient = platform::NewHttpClient,
          .downloadTransport = platform::NewDownloadTransport};
}

Objects::Objects(const Config& config, const process::Embed& embed, const Machine& machine)
    : api(config, machine.facilities.httpClient()),
      control(config, embed, machine.facilities.processes),
      adminMode(machine.probes.ServiceAdminMode().elevatedAndServiceRunning),
      locations(machine.facilities.folders, config.service.version),
      versions(api, config.service.version, install::ExpiringCache::Clock::now),
      installer(locations, machine.facilities.folders, machine.facilities.processes, machine.facilities.shell),
      updater(locations, {.settings = config.update,
                          .control = control,
                          .processes = machine.facilities.processes,
                          .transport = machine.facilities.downloadTransport,
                          .exit = [] { log::Exit(0); },
                          .handOverPause = config.update.handOver.pause.value_or(install::kHandOverPause)}) {}

ServiceObjects::ServiceObjects(const Config& config, const process::Embed& embed, const Machine& machine, bool elevated)
    : Objects(config, embed, machine),
      hardware(api, machine.facilities.machineId, machine.facilities.inventory),
      steam(elevated ? std::make_shared<launcher::Steam>(
                           control, machine.facilities.folders, machine.facilities.launcherLocations,
                           launcher::Publishers{machine.facilities.codeSigning, config.launcher.steam.signers},
                           config.launcher.steam.pause.value_or(launcher::kSteamPause))
                     : nullptr),
      rockstar(elevated ? std::make_shared<launcher::Rockstar>(
                              embed, control, [&locations = locations] { return locations.TempDir(); },
                              [&locations = locations] { return locations.DocumentFolder(); },
                              machine.facilities.launcherLocations, config.launcher.rockstar.signers)
                        : nullptr),
      game(
          config, api, [this] { return hardware.ID(); }, {.steam = steam.get(), .rockstar = rockstar.get()},
          game::Game::RandomPause(config.game.session.checkMin, config.game.session.checkMax)) {}

void Drivers::Set(std::shared_ptr<launcher::Steam> steam, std::shared_ptr<launcher::Rockstar> rockstar) {
  std::lock_guard lock(mu_);
  steam_ = std::move(steam);
  rockstar_ = std::move(rockstar);
}

void Drivers::Kill() const {
  std::shared_ptr<launcher::Steam> steam;
  std::shared_ptr<launcher::Rockstar> rockstar;
  {
    std::lock_guard lock(mu_);
    steam = steam_;
    rockstar = rockstar_;
  }
  if (steam) steam->Kill();
  if (rockstar) rockstar->Kill();
}

}  // namespace tolvar::app
