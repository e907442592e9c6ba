// The entry point's sequence and the roles a process of the program runs in:
// the window instance (no role name) and the service instance ("service").
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "app/context.h"
#include "core/embed.h"
#include "process/ps.h"

namespace tolvar::app {

// How long start-up waits for a pending update to end the process.
inline constexpr std::chrono::seconds kUpdateWait{10};

// Loads the settings, checks the version and runs the window or the role
// named on the command line. Returns the exit status of an orderly end.
int Run(std::span<const std::string> args, const FileSet& config, const process::Embed& embed);

// The service role's start and exit functions.
void Service(Context& ctx, const Config& config, const process::Embed& embed);
void ServiceExit(Context& ctx);

// The role tables: "service" → Service / ServiceExit.
process::StartTable StartFunctions(Context& ctx);
process::ExitTable ExitFunctions(Context& ctx);

// 14201 for a normal service; an elevated one takes 14202 when a normal one
// already answers on 14201.
std::uint16_t ListenPort(const install::ServiceObject& sv, const process::Probes& probes);

}  // namespace tolvar::app
