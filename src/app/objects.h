// The objects a process of the program is made of, built and wired here and
// nowhere else: each receives by constructor only what it uses.
//
// The entry point makes the system's facilities once (SystemFacilities) and
// builds one set of the backend client, the process control and the install
// objects. The service role builds a fresh set of its own, with the hardware
// object, the game sessions and, elevated, the launcher drivers, and uses only
// that from then on; the entry point's set stays as it was for whatever still
// runs inside it (role dispatch, the parent watcher).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "backend/api.h"
#include "core/config.h"
#include "game/game.h"
#include "hardware/hardware.h"
#include "http/middleware.h"
#include "install/installer.h"
#include "install/locations.h"
#include "install/update.h"
#include "install/version.h"
#include "launcher/locations.h"
#include "launcher/rockstar.h"
#include "launcher/steam.h"
#include "platform/admin.h"
#include "platform/disk.h"
#include "platform/download.h"
#include "platform/folders.h"
#include "platform/http.h"
#include "platform/inventory.h"
#include "platform/machine.h"
#include "platform/net.h"
#include "platform/peer.h"
#include "platform/process.h"
#include "platform/runfolder.h"
#include "platform/shell.h"
#include "platform/trust.h"
#include "process/control.h"
#include "process/probe.h"

namespace tolvar::app {

// The operating system's facilities that the objects use. The program takes
// the system's own (SystemFacilities); tests give fakes.
struct Facilities {
  const platform::UserFolders& folders;
  const platform::AdminCheck& admin;
  const platform::Network& network;
  const platform::Processes& processes;
  const platform::Shell& shell;
  const launcher::Locations& launcherLocations;  // where the launchers are installed
  const platform::CodeSigning& codeSigning;      // who signed a launcher's executable
  const platform::Listeners& listeners;
  const platform::MachineIdReader& machineId;
  const platform::Inventory& inventory;
  const platform::RunFolder& runFolder;  // where an elevated copy writes what it starts
  const platform::DiskSpace& disk;       // the free space of a volume
  std::function<std::unique_ptr<platform::HttpClient>()> httpClient;
  std::function<std::unique_ptr<platform::DownloadTransport>()> downloadTransport;
};

// The system's facilities: the one place below main that names them. The
// backend client and the download transport wait within `limits`.
Facilities SystemFacilities(const platform::TransferLimits& limits);

// The transports' limits with those of the settings (network: connect_ms,
// stall_ms) where given.
platform::TransferLimits TransferLimitsOf(const ConfigNetwork& network);

// What this machine offers every set: its facilities, the privilege check
// (its answer kept for the process's life) and the instance probes.
struct Machine {
  explicit Machine(Facilities facilities)
      : facilities(std::move(facilities)),
        privilege(this->facilities.admin),
        probes(privilege, this->facilities.network) {}
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const Facilities facilities;
  process::Privilege privilege;
  process::Probes probes;
};

// Where this process writes the programs it starts (the update executor with
// its resource, the login helper), asked at each use: an elevated process
// uses the run folder, which only administrators / root can write, and fails
// when that folder fails its check; any other uses the temporary folder.
std::function<Result<std::filesystem::path>()> ProgramFolder(const process::Probes& probes,
                                                             const platform::RunFolder& runFolder,
                                                             install::Locations& locations);

// The backend client, the process control and the install objects, as every
// process has them.
struct Objects {
  Objects(const Config& config, const process::Embed& embed, const Machine& machine);

  backend::Api api;
  process::ProcessControl control;
  // The first answer of ServiceAdminMode when the set was made: elevated
  // while a normal service answers on 14201. Kept; nothing depends on it.
  const bool adminMode;
  install::Locations locations;
  install::VersionCheck versions;
  install::Installer installer;
  install::Updater updater;
};

// The service role's set: its own api, process control and install objects, the hardware
// object, the launcher drivers when the process is elevated, the game
// sessions, which use all of them (and so are made last and end first), and
// the client that passes game requests on to the elevated instance.
struct ServiceObjects : Objects {
  ServiceObjects(const Config& config, const process::Embed& embed, const Machine& machine, bool elevated);

  hardware::HardwareObject hardware;
  std::shared_ptr<launcher::Steam> steam;        // elevated only
  std::shared_ptr<launcher::Rockstar> rockstar;  // elevated only
  game::Game game;
  http::Forwarder forwarder;
};

// How the service role's exit function reaches the launcher drivers: the
// parent watcher may call it while the role is still making them.
class Drivers {
 public:
  void Set(std::shared_ptr<launcher::Steam> steam, std::shared_ptr<launcher::Rockstar> rockstar);
  // Kill of the Steam driver, then of the Rockstar driver, of those set.
  void Kill() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<launcher::Steam> steam_;
  std::shared_ptr<launcher::Rockstar> rockstar_;
};

}  // namespace tolvar::app
