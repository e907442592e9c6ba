// The objects a process of the program is made of, built and wired here and
// nowhere else: each receives by constructor only what it uses.
//
// The entry point builds one set of the backend client, the service object
// and the process control ("api", "sv", "ps"). The service role builds a
// fresh set of its own, with the hardware object, the game sessions and,
// elevated, the launcher drivers, and uses only that from then on; the entry point's set stays as
// it was for whatever still runs inside it (role dispatch, the parent
// watcher).
#pragma once

#include <memory>
#include <mutex>

#include "backend/api.h"
#include "core/config.h"
#include "game/game.h"
#include "hardware/hardware.h"
#include "install/service.h"
#include "launcher/rockstar.h"
#include "launcher/steam.h"
#include "platform/admin.h"
#include "platform/folders.h"
#include "platform/net.h"
#include "process/probe.h"
#include "process/ps.h"

namespace tolvar::app {

// What this machine offers every set: the user's folders, the privilege
// check (its answer kept for the process's life) and the instance probes.
struct Machine {
  explicit Machine(const platform::UserFolders& folders = platform::SystemUserFolders(),
                   const platform::AdminCheck& admin = platform::SystemAdminCheck(),
                   const platform::Network& network = platform::SystemNetwork())
      : folders(folders), privilege(admin), probes(privilege, network) {}
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const platform::UserFolders& folders;
  process::Privilege privilege;
  process::Probes probes;
};

// "api", "sv" and "ps", as every process has them.
struct Objects {
  Objects(const Config& config, const process::Embed& embed, const Machine& machine);

  backend::Api api;
  process::Ps ps;
  std::unique_ptr<install::ServiceObject> sv;
};

// The service role's set: its own api, sv and ps, the hardware object, the
// launcher drivers when the process is elevated, and the game sessions,
// which use all of them (and so are made last and end first).
struct ServiceObjects : Objects {
  ServiceObjects(const Config& config, const process::Embed& embed, const Machine& machine, bool elevated);

  hardware::HardwareObject hardware;
  std::shared_ptr<launcher::Steam> steam;        // elevated only
  std::shared_ptr<launcher::Rockstar> rockstar;  // elevated only
  game::Game game;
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
