#include "app/objects.h"

#include "core/log.h"

#ifdef TOLVAR_TEST_HOOKS
#include <cstdlib>
#include <system_error>
#endif

namespace tolvar::app {
namespace {

#ifdef TOLVAR_TEST_HOOKS
// The end-to-end tests' run folder, named by TOLVAR_TEST_RUN_FOLDER: made
// when missing and used without the system's check, which no test folder
// passes (Wine reads every folder as owned by its user, and a folder under
// the temporary folder lies in one that everyone may write). Only tolvar_e2e
// carries it.
class TestRunFolder final : public platform::RunFolder {
 public:
  explicit TestRunFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<std::filesystem::path> Prepare() const override {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return Fail("make " + platform::PathText(folder_) + ": " + ec.message());
    return folder_;
  }

 private:
  const std::filesystem::path folder_;
};
#endif

const platform::RunFolder& RunFolder() {
#ifdef TOLVAR_TEST_HOOKS
  if (const char* folder = std::getenv("TOLVAR_TEST_RUN_FOLDER")) {
    static const TestRunFolder test(folder);
    return test;
  }
#endif
  return platform::SystemRunFolder();
}

}  // namespace

Facilities SystemFacilities(const platform::TransferLimits& limits) {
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
          .runFolder = RunFolder(),
          .disk = platform::SystemDiskSpace(),
          .httpClient = [limits] { return platform::NewHttpClient(limits); },
          .downloadTransport = [limits] { return platform::NewDownloadTransport(limits); }};
}

platform::TransferLimits TransferLimitsOf(const ConfigNetwork& network) {
  platform::TransferLimits limits;
  limits.connect = network.connect.value_or(limits.connect);
  limits.stall = network.stall.value_or(limits.stall);
  return limits;
}

std::function<Result<std::filesystem::path>()> ProgramFolder(const process::Probes& probes,
                                                             const platform::RunFolder& runFolder,
                                                             install::Locations& locations) {
  return
      [&probes, &runFolder, &locations] { return probes.IsUserAnAdmin() ? runFolder.Prepare() : locations.TempDir(); };
}

Objects::Objects(const Config& config, const process::Embed& embed, const Machine& machine)
    : api(config, machine.facilities.httpClient()),
      control(config, embed, machine.facilities.processes),
      adminMode(machine.probes.ServiceAdminMode().elevatedAndServiceRunning),
      locations(machine.facilities.folders, config.service.version),
      versions(api, config.service.version, install::ExpiringCache::Clock::now),
      installer(locations, machine.facilities.folders, machine.facilities.processes, machine.facilities.shell),
      updater({.folder = ProgramFolder(machine.probes, machine.facilities.runFolder, locations),
               .settings = config.update,
               .control = control,
               .processes = machine.facilities.processes,
               .transport = machine.facilities.downloadTransport,
               .disk = machine.facilities.disk,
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
                              embed, control, ProgramFolder(machine.probes, machine.facilities.runFolder, locations),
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
