// Each process's log file, beside standard error, in the program's
// temporary folder: logs/tolvar-window.log for the window instance,
// logs/tolvar-service.log for a service, logs/tolvar-service-elevated.log
// for one with administrator rights. One process at a time writes a file:
// it holds the file's lock (logs/<name>.lock) until it ends, and another
// process of the same role and rights writes standard error alone until
// then.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tolvar::app {

// The file's name for a process of `role` ("" is the window instance);
// empty for a role the program does not have.
std::string LogFileName(std::string_view role, bool elevated);

// Starts writing the log to `folder`/`name` as well. `folder` and the
// folders above it are made when missing; neither `folder` nor its parent
// nor the file is ever reached through a link.
void LogToFile(const std::filesystem::path& folder, const std::string& name);

// LogToFile for this process, from its command line (the program path,
// then flags) and rights, in the program's temporary folder.
void StartLogFile(std::span<const std::string> args);

}  // namespace tolvar::app
