// Process control: starting further copies of the program in a role
// (normally or elevated), starting other executables hidden, ending
// processes, and the handle of a running role with its parent watcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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
#include "platform/process.h"

namespace tolvar::process {

// The embedded file sets that a role needs.
struct Embed {
  const FileSet* loginHelper = nullptr;  // the Rockstar login helper, "build/embed/launcher/rs.exe"
  const FileSet* page = nullptr;         // the window's page: "index.html" and what it loads
  const FileSet* webview = nullptr;      // the window's library: "libwebview.dll", Linux "libtolvar_window.so"
};

using StartFunction = std::function<void(const Flag&, const Config&, const Embed&)>;
using ExitFunction = std::function<void()>;
using StartTable = std::map<std::string, StartFunction, std::less<>>;
using ExitTable = std::map<std::string, ExitFunction, std::less<>>;

// A request to start a copy of this program.
struct ProcessCreate {
  std::string name;                    // passed as "--name=<Name>"
  bool admin = false;                  // start it elevated
  const tolvar::Flag* flag = nullptr;  // the starter's own flags; not passed on
  bool attach = false;                 // pass "--parent-pid=<this process>"
};

// The handle of a role that runs or was started.
class RoleHandle {
 public:
  RoleHandle(std::string name, const platform::Processes& processes) : name(std::move(name)), processes_(&processes) {}

  std::string name;
  // The process whose end ends this one, as it was when looked up.
  std::optional<platform::ProcessEntry> parent;
  // The copy that Start launched normally; none for an elevated start and
  // for the handle of a running role.
  std::optional<platform::ProcessEntry> started;
  // An elevated start: Refused turns true once the start failed or the
  // user refused it.
  platform::ElevatedStart elevated;

  // Ends the copy that Start launched normally. An error when there is none,
  // or when it has ended already (its identifier may belong to another
  // process by now).
  Result<> Close() const;

  // Polls every 500 ms until the parent is gone (or its identifier belongs
  // to a newer process), calls exit if given, and ends the process with
  // status 0. A handle without a parent has nothing to wait for.
  [[noreturn]] void ParentCheck(const ExitFunction& exit) const;

 private:
  const platform::Processes* processes_;
};

// What Handle made of the command line.
struct Dispatch {
  std::optional<RoleHandle> role;  // the handle of the named role; none for the window instance
  tolvar::Flag flag;
};

inline constexpr std::chrono::milliseconds kParentPoll{500};
// CloseByName lists the processes again while a pass finds a match; a match
// that cannot be ended (a process with higher rights) would match on every
// pass, so it gives up after this many.
inline constexpr int kCloseByNamePasses = 10;

// `processes` must outlive the ProcessControl, every handle it gives out and the parent
// watcher (the system's facility lives as long as the program).
class ProcessControl {
 public:
  ProcessControl(const Config& config, const Embed& embed, const platform::Processes& processes)
      : config_(config), embed_(embed), processes_(processes) {}

  // Parses the command line (without the program path) and runs the named
  // role on the calling thread, with a watcher of its parent on another
  // thread when a parent was named. No handle when no role was named; a
  // role the start table lacks runs nothing. A named parent that cannot be
  // found is fatal, whatever the role.
  Dispatch Handle(std::span<const std::string> args, const StartTable& start, const ExitTable& exit) const;

  // Starts a copy of this program in a role. Failures are logged; the
  // handle is returned all the same. Fatal when this program's own path is
  // unknown.
  RoleHandle Start(const ProcessCreate& create) const;

  // argv: the executable (a path, or a name looked up on PATH), then its
  // arguments. The new process gets this one's standard streams and no
  // window; nobody waits for it.
  Result<platform::ProcessEntry> OpenProcess(std::span<const std::string> argv) const;

  // Starts `exe` with `args` (the arguments after the program) and keeps it
  // by its handle: normally (standard streams on the null device), or hidden
  // (this process's standard streams, no window). Nobody waits for it unless
  // the caller does.
  Result<platform::ChildProcess> StartChild(const std::filesystem::path& exe, std::span<const std::string> args) const {
    return processes_.StartChild(exe, args);
  }
  Result<platform::ChildProcess> StartHiddenChild(const std::filesystem::path& exe,
                                                  std::span<const std::string> args) const {
    return processes_.StartHiddenChild(exe, args);
  }
  // A launcher, started as StartChild starts in the session of the user this
  // program plays for (platform::StartUserChildProcess): never as root.
  Result<platform::ChildProcess> StartUserChild(const std::filesystem::path& exe,
                                                std::span<const std::string> args) const {
    return processes_.StartUserChild(exe, args);
  }
  // A hidden start of a program file this process has written, only while it
  // holds exactly `content` (platform::StartVerifiedHiddenChildProcess);
  // `environment` entries ("NAME=value") are added for the child alone.
  Result<platform::ChildProcess> StartVerifiedHiddenChild(const std::filesystem::path& exe, std::string_view content,
                                                          std::span<const std::string> args,
                                                          std::span<const std::string> environment = {}) const {
    return processes_.StartVerifiedHiddenChild(exe, content, args, environment);
  }

  // Terminates the process and waits for its end.
  Result<> Close(platform::Pid pid) const;

  // Terminates every process whose executable file name is exactly `name`.
  Result<> CloseByName(std::string_view name) const;

  const Config& config() const { return config_; }
  const Embed& embed() const { return embed_; }

 private:
  const Config& config_;
  const Embed& embed_;
  const platform::Processes& processes_;
};

}  // namespace tolvar::process
