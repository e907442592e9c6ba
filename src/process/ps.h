// Process control: starting further copies of the program in a role
// (normally or elevated), starting other executables hidden, ending
// processes, and the handle of a running role with its parent watcher.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/embed.h"
#include "core/error.h"
#include "core/flags.h"

namespace tolvar::process {

// The embedded file sets that a role needs.
struct Embed {
  const FileSet* LauncherRS = nullptr;  // the Rockstar login helper, "build/embed/launcher/rs.exe"
};

using StartFunction = std::function<void(const Flag&, const Config&, const Embed&)>;
using ExitFunction = std::function<void()>;
using StartTable = std::map<std::string, StartFunction, std::less<>>;
using ExitTable = std::map<std::string, ExitFunction, std::less<>>;

// A request to start a copy of this program.
struct ProcessCreate {
  std::string Name;                  // passed as "--name=<Name>"
  bool Admin = false;                // start it elevated
  const tolvar::Flag* Flag = nullptr;  // the starter's own flags; not passed on
  bool Attach = false;               // pass "--parent-pid=<this process>"
};

class Ps;

// The handle of a role that runs or was started.
class P {
 public:
  std::string Name;
  // ... (parent entry, started command: see the implementation)

  // Ends the copy that Start launched normally.
  Result<> Close() const;

  // Polls every 500 ms until the parent is gone (or its identifier belongs
  // to a newer process), calls exit if given, and ends the process with
  // status 0.
  [[noreturn]] void ParentCheck(const ExitFunction& exit) const;
};

class Ps {
 public:
  Ps(const Config& config, const Embed& embed);

  // Parses the command line (without the program path) and runs the named
  // role on the calling thread. No handle when no role was named.
  std::pair<std::optional<P>, tolvar::Flag> Handle(std::span<const std::string> args, const StartTable& start,
                                                   const ExitTable& exit) const;

  P Start(const ProcessCreate& create) const;

  const Config& config() const { return config_; }
  const Embed& embed() const { return embed_; }

 private:
  const Config& config_;
  const Embed& embed_;
};

}  // namespace tolvar::process
