// Processes: this program's own path, identifier and descriptor limit, the
// process table (look-up with creation time, running identifiers, executable
// names), termination, and starting executables.
//
//                 Windows                            POSIX (Linux)
// own path        GetModuleFileNameW                 /proc/self/exe
// look-up         OpenProcess + GetProcessTimes; an  /proc/PID/stat, field 22 (start
//                 exited process is gone             time); a zombie is gone
// descriptors     nothing to raise, no figure        the soft RLIMIT_NOFILE raised to
//                                                    the hard limit, and its figure
// identifiers     Toolhelp32 snapshot                the numeric entries of /proc
// executable name the image name in a fresh          basename of /proc/PID/exe, else
//                 Toolhelp32 snapshot                /proc/PID/comm; none for a zombie
// executable path QueryFullProcessImageNameW         /proc/PID/exe
// listing         identifiers and image names from   the numeric entries of /proc, each
//                 one Toolhelp32 snapshot            named as above
// terminate       TerminateProcess, exit code 1      SIGKILL
// close           OpenProcess, terminate, wait       pidfd_open, SIGKILL, poll
// start           CreateProcessW, NUL standard       posix_spawn, /dev/null standard
//                 handles                            streams
// hidden start    CreateProcessW, SW_HIDE and        posix_spawn, the standard streams
//                 CREATE_NO_WINDOW, the standard     inherited
//                 handles handed on
// child           a start as above that keeps the    the same start, and a pidfd
//                 process handle                     (pidfd_open) kept for the child
// user's child    a child as above (the elevated copy    root through pkexec: a child as
//                 keeps the user's profile; a launcher   above, forked, given PKEXEC_UID's
//                 runs with its rights)                  groups, gid and uid and that
//                                                        user's session (the asking
//                                                        process's environment) before exec;
//                                                        other root copies start none
// verified child  the file opened with read sharing  the file read and compared, then
//                 only, read and compared, held      started by its path
//                 until the hidden start is done
// environment     a block of this process's          an envp of this process's
//                 variables with the given ones      variables with the given ones
//                 in place (CREATE_UNICODE_          in place
//                 ENVIRONMENT)
// exit status     GetExitCodeProcess on its handle   not known: the reaping thread
//                                                    takes it
// end a child     TerminateProcess on its handle,    pidfd_send_signal SIGKILL, poll
//                 wait on it                         the pidfd
// resolve         PATH with PATHEXT, never the       execvp's PATH search; a path with
//                 current folder; a path with a      a slash must name an executable
//                 folder part must name a file with  regular file
//                 such an extension
// elevated start  ShellExecuteW "runas", SW_HIDE     pkexec with the same arguments
//
// POSIX: a detached thread reaps each child started here, so none stays a
// zombie; close waits on a pidfd and so does not compete with that thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/folders.h"

namespace tolvar::platform {

using Pid = std::int64_t;

// A process as the table knew it when it was looked up. The creation time
// tells a process from a later one that got the same identifier; its unit is
// the platform's (Windows: 100 ns since 1601; Linux: clock ticks since boot).
struct ProcessEntry {
  Pid pid = 0;
  std::uint64_t created = 0;
  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// The running executable's absolute, lexically cleaned path, determined once
// when the program starts (or why it could not be).
const Result<std::filesystem::path>& OwnPath();
// Asks the system each time; OwnPath keeps the first answer.
Result<std::filesystem::path> ExecutablePath();
Pid OwnPid();
// Lets this process hold as many descriptors as the system allows it: a
// server's every connection holds one. Once, before serving. The number it
// may hold now; none where no such limit applies (Windows: a socket is a
// handle, and handles are bounded by memory).
std::optional<std::uint64_t> RaiseDescriptorLimit();

Result<ProcessEntry> FindProcess(Pid pid);
Result<std::vector<Pid>> ProcessIds();
std::optional<std::string> ExecutableName(Pid pid);
// The full path of a running process's executable.
Result<std::filesystem::path> ProcessExecutable(Pid pid);

// A running process and its executable's name (none for a zombie).
struct RunningProcess {
  Pid pid = 0;
  std::optional<std::string> name;
  friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};
// The processes running now, named in the same pass.
Result<std::vector<RunningProcess>> ListProcesses();
Result<> TerminateProcess(Pid pid);
// Terminates with exit code 1 and waits for the end. When termination fails
// and the process still runs, returns that error without waiting (it could
// wait forever on a process it may not end).
Result<> CloseProcess(Pid pid);

// A process that this one started and holds by its handle (Windows: the
// process handle from CreateProcessW; Linux: a pidfd). Ending it or waiting
// for it goes through that handle, never through a new look-up of its
// identifier, so a later process that got the same identifier is never
// touched. When the owner goes, the handle is closed and the process runs on.
// Close and Wait may be called from several threads at once.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Takes over `handle`: a process HANDLE on Windows, a pidfd on POSIX.
  ChildProcess(Pid pid, std::intptr_t handle) : pid_(pid), handle_(handle) {}
  ~ChildProcess() { reset(); }
  ChildProcess(ChildProcess&& o) noexcept
      : pid_(std::exchange(o.pid_, 0)), handle_(std::exchange(o.handle_, kNoHandle)) {}
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
      reset();
      pid_ = std::exchange(o.pid_, 0);
      handle_ = std::exchange(o.handle_, kNoHandle);
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The identifier it had when it started; for messages only.
  Pid pid() const { return pid_; }
  bool valid() const { return handle_ != kNoHandle; }

  // Terminates it (exit code 1; SIGKILL) and waits for its end. One that
  // has ended already is no error. When termination fails and it still
  // runs, returns that error without waiting.
  Result<> Close() const;
  // Waits until it has ended.
  Result<> Wait() const;
  // Its exit status once it has ended; none before, and none on POSIX.
  std::optional<std::uint32_t> ExitStatus() const;

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  void reset();

  Pid pid_ = 0;
  std::intptr_t handle_ = kNoHandle;
};

// `args` are the arguments after the program; the program receives `exe` as
// its own name.
Result<ProcessEntry> StartProcess(const std::filesystem::path& exe, std::span<const std::string> args);
Result<ProcessEntry> StartHiddenProcess(const std::filesystem::path& exe, std::span<const std::string> args);
// The same starts, keeping the child by its handle.
Result<ChildProcess> StartChildProcess(const std::filesystem::path& exe, std::span<const std::string> args);
Result<ChildProcess> StartHiddenChildProcess(const std::filesystem::path& exe, std::span<const std::string> args);
// A child in the session of the user whom this process serves: a launcher
// that plays for that user must run with their rights and on their display,
// never as root. POSIX, as root: the user named by PKEXEC_UID (not root),
// with their groups, HOME, USER, LOGNAME, SHELL, PATH and desktop session
// variables as the process that asked for the elevation (this one's parent,
// which must be that user's) has them, in their home folder, the standard
// streams on the null device. Elsewhere the same as StartChildProcess.
Result<ChildProcess> StartUserChildProcess(const std::filesystem::path& exe, std::span<const std::string> args);
// The POSIX root start above with the asking process named: a process of
// PKEXEC_UID's user whose session the child gets. Windows: StartChildProcess.
Result<ChildProcess> StartChildForUserOf(Pid asking, const std::filesystem::path& exe,
                                         std::span<const std::string> args);
// The variables that a user's child takes from the asking process.
inline constexpr std::string_view kSessionVariables[] = {"HOME",
                                                         "USER",
                                                         "LOGNAME",
                                                         "SHELL",
                                                         "PATH",
                                                         "DISPLAY",
                                                         "WAYLAND_DISPLAY",
                                                         "XAUTHORITY",
                                                         "XDG_RUNTIME_DIR",
                                                         "DBUS_SESSION_BUS_ADDRESS"};
// "NAME=value" entries of a NUL-separated environment block (Linux's
// /proc/PID/environ), in order; an entry without '=' is skipped.
std::vector<std::pair<std::string, std::string>> ParseEnvironment(std::string_view block);

// A hidden child start of a program file that this process has just written
// into a folder that others can write to: the start happens only if the file
// holds exactly `content`, and the file is held open from that check until the
// child has started, so what was checked is what runs. Windows: held with read
// sharing only, which keeps anyone from writing, renaming or deleting it, or
// renaming a folder above it. POSIX has no such hold: there the check narrows
// the window but does not close it; the files the program starts this way
// (the update executor) lie in the user's own temporary folder.
// `environment` entries ("NAME=value") replace or add variables of this
// process's own environment for the child alone.
Result<ChildProcess> StartVerifiedHiddenChildProcess(const std::filesystem::path& exe, std::string_view content,
                                                     std::span<const std::string> args,
                                                     std::span<const std::string> environment = {});
Result<std::filesystem::path> ResolveExecutable(std::string_view name);
// An elevated start under way. Windows has the consent prompt's answer when
// StartElevated returns (a refusal is its error); POSIX learns of a refusal
// only when pkexec ends with 126 or 127, and Refused turns true then.
struct ElevatedStart {
  std::shared_ptr<const std::atomic<bool>> refused;
  bool Refused() const { return refused != nullptr && refused->load(); }
};

// `parameters` is one text, as the system passes it to the new process;
// POSIX splits it at blanks. Failures that show only later (a refused pkexec)
// are logged at error level when they happen.
Result<ElevatedStart> StartElevated(const std::filesystem::path& exe, std::string_view parameters);

// Fields of /proc/PID/stat.
struct ProcStat {
  char state = '?';
  std::uint64_t startTime = 0;  // field 22
};
// Parses the text of /proc/PID/stat; the name in parentheses may hold
// anything, ")" and blanks included.
std::optional<ProcStat> ParseProcStat(std::string_view text);

// The facility as callers hold it; tests replace parts of it.
class Processes {
 public:
  virtual ~Processes() = default;
  virtual const Result<std::filesystem::path>& OwnPath() const { return platform::OwnPath(); }
  virtual Pid OwnPid() const { return platform::OwnPid(); }
  virtual Result<ProcessEntry> Find(Pid pid) const { return FindProcess(pid); }
  virtual Result<std::vector<RunningProcess>> List() const { return ListProcesses(); }
  virtual Result<std::filesystem::path> Executable(Pid pid) const { return ProcessExecutable(pid); }
  virtual Result<> Terminate(Pid pid) const { return TerminateProcess(pid); }
  virtual Result<> Close(Pid pid) const { return CloseProcess(pid); }
  virtual Result<ProcessEntry> Start(const std::filesystem::path& exe, std::span<const std::string> args) const {
    return StartProcess(exe, args);
  }
  virtual Result<ProcessEntry> StartHidden(const std::filesystem::path& exe, std::span<const std::string> args) const {
    return StartHiddenProcess(exe, args);
  }
  virtual Result<ChildProcess> StartChild(const std::filesystem::path& exe, std::span<const std::string> args) const {
    return StartChildProcess(exe, args);
  }
  virtual Result<ChildProcess> StartHiddenChild(const std::filesystem::path& exe,
                                                std::span<const std::string> args) const {
    return StartHiddenChildProcess(exe, args);
  }
  virtual Result<ChildProcess> StartUserChild(const std::filesystem::path& exe,
                                              std::span<const std::string> args) const {
    return StartUserChildProcess(exe, args);
  }
  virtual Result<ChildProcess> StartVerifiedHiddenChild(const std::filesystem::path& exe, std::string_view content,
                                                        std::span<const std::string> args,
                                                        std::span<const std::string> environment) const {
    return StartVerifiedHiddenChildProcess(exe, content, args, environment);
  }
  virtual Result<std::filesystem::path> ResolveExecutable(std::string_view name) const {
    return platform::ResolveExecutable(name);
  }
  virtual Result<ElevatedStart> StartElevated(const std::filesystem::path& exe, std::string_view parameters) const {
    return platform::StartElevated(exe, parameters);
  }

  // The same process still runs: its identifier is taken by a process with
  // the recorded creation time. A failed look-up counts as not running.
  bool StillRuns(const ProcessEntry& entry) const {
    const Result<ProcessEntry> now = Find(entry.pid);
    return now.has_value() && now->created == entry.created;
  }
};

inline const Processes& SystemProcesses() {
  static const Processes processes;
  return processes;
}

}  // namespace tolvar::platform
