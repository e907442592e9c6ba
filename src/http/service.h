// The endpoints under /app that let the web application manage the client:
// GET /app/ (its state), POST /app/install (install, then hand over to the
// installed copy) and the WebSocket GET /app/update (update with progress).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/config.h"
#include "http/router.h"
#include "install/installer.h"
#include "install/locations.h"
#include "install/update.h"
#include "install/version.h"
#include "process/control.h"

namespace tolvar::http {

struct ServiceInputs {
  const Config& config;
  install::Locations& locations;
  install::VersionCheck& versions;
  install::Installer& installer;
  install::Updater& updater;
  const process::ProcessControl& control;
  // Closes the server's listener before the installed copy starts, which
  // chooses its port by whether 14201 accepts connections.
  std::function<void()> stopListening;
  // Ends the process once the installed copy has been started.
  std::function<void()> exit;
};

struct ServiceEndpoints {
  Handler service;
  Handler install;
  SocketHandler update;
};

// The open time is taken here: whole seconds since 1970 of this call.
ServiceEndpoints Service(ServiceInputs inputs);

// The "from" of an update request: a decimal integer, optionally signed,
// that fits an int; none otherwise.
std::optional<int> ParseFrom(std::string_view text);

// Who asked for the update, by its "from": 1 is the service's socket, any
// other number start-up.
install::UpdateOrigin UpdateOriginOf(int from);

}  // namespace tolvar::http
