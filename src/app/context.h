// The process-wide objects, built by the start-up sequence and passed by
// reference. They are written during start-up, before the local service
// accepts requests, and only read afterwards; the service role replaces the
// backend client, the service object and the process control with fresh
// ones once. Replaced objects are kept alive (never used again), so nothing
// that still runs inside one of them is pulled from under it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "backend/api.h"
#include "core/config.h"
#include "hardware/hardware.h"
#include "install/service.h"
#include "launcher/drivers.h"
#include "platform/folders.h"
#include "process/probe.h"
#include "process/ps.h"

namespace tolvar::app {

struct Context {
  Context(const Config& config, const platform::UserFolders& folders = platform::SystemUserFolders(),
          const platform::AdminCheck& admin = platform::SystemAdminCheck(),
          const platform::Network& network = platform::SystemNetwork())
      : config(config), folders(folders), privilege(admin), probes(privilege, network) {}

  const Config& config;
  const platform::UserFolders& folders;
  process::Privilege privilege;
  process::Probes probes;

  std::unique_ptr<backend::Api> api;
  std::unique_ptr<install::ServiceObject> sv;
  std::unique_ptr<process::Ps> ps;
  std::unique_ptr<hardware::Hardware> hardware;

  // The launcher drivers exist only in an elevated service. The parent
  // watcher may read them while the service role is still making them.
  void SetDrivers(std::unique_ptr<launcher::Steam> steam, std::unique_ptr<launcher::Rockstar> rockstar);
  launcher::Steam* steam() const;
  launcher::Rockstar* rockstar() const;

  template <class T>
  void Replace(std::unique_ptr<T>& slot, std::unique_ptr<T> fresh) {
    std::lock_guard lock(mu_);
    if (slot) retired_.push_back(std::shared_ptr<void>(std::move(slot)));
    slot = std::move(fresh);
  }

 private:
  mutable std::mutex mu_;
  std::unique_ptr<launcher::Steam> steam_;
  std::unique_ptr<launcher::Rockstar> rockstar_;
  std::vector<std::shared_ptr<void>> retired_;
};

}  // namespace tolvar::app
