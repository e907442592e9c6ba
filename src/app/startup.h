// The entry point's sequence and the roles a process of the program runs in:
// the window instance (no role name) and the service instance ("service").
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/objects.h"
#include "core/embed.h"
#include "desktop/app.h"
#include "http/routes.h"
#include "process/control.h"

namespace tolvar::app {

// How long start-up waits for a pending update to end the process.
inline constexpr std::chrono::seconds kUpdateWait{10};

// Loads the settings, checks the version and runs the window or the role
// named on the command line. Returns the exit status of an orderly end; after
// a role or the window it ends the process itself, with status 0, leaving
// the threads that may still run their objects.
int Run(std::span<const std::string> args, const FileSet& config, const process::Embed& embed);

// What the role functions work with besides their arguments: the machine's
// facilities, the entry point's objects, and the holder through which the
// exit function reaches the launcher drivers that the role makes.
struct Roles {
  const Machine& machine;
  Objects& entry;
  std::shared_ptr<Drivers> drivers;
};

// The service role's start and exit functions.
void Service(const Roles& roles, const Config& config, const process::Embed& embed);
void ServiceExit(const process::Probes& probes, const Drivers& drivers);

// The role tables: "service" → Service / ServiceExit.
process::StartTable StartFunctions(const Roles& roles);
process::ExitTable ExitFunctions(const Roles& roles);

// The route table's inputs, from the service role's objects.
http::RouteInputs RouteInputs(const Config& config, ServiceObjects& objects, const Machine& machine);

// What the window's page shows of the client: the install state and the
// version check's verdict; and whether the service's port is ours to frame
// the web application for.
desktop::ClientState ClientStateOf(install::Locations& locations, install::VersionCheck& versions,
                                   const platform::Listeners& listeners);

// 14201 for a normal service; an elevated one takes 14202 when a normal one
// already answers on 14201.
std::uint16_t ListenPort(const process::Probes& probes);

}  // namespace tolvar::app
