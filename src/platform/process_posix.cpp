#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/posix.h"
#include "platform/process.h"

extern char** environ;

namespace tolvar::platform {
namespace {

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdKill(int fd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0)); }

bool InRange(Pid pid) { return pid > 0 && pid <= INT_MAX; }

Error NoSuchProcess(Pid pid) { return Error("no process with id " + std::to_string(pid)); }

std::optional<std::string> ReadProcFile(Pid pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

std::optional<ProcStat> ReadStat(Pid pid) {
  if (!InRange(pid)) return std::nullopt;
  const std::optional<std::string> text = ReadProcFile(pid, "stat");
  if (!text) return std::nullopt;
  return ParseProcStat(*text);
}

// 'Z' zombie, 'X' dead: the process has ended, only its entry is left.
bool Ended(const ProcStat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

// The name of a process that has not ended: the file it runs, else (another
// user's process) its name as the kernel keeps it, 15 bytes at most.
std::optional<std::string> NameOf(Pid pid) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (!ec) {
    std::string name = exe.filename().string();
    // The kernel marks an executable that was replaced or removed.
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    if (!name.empty()) return name;
  }
  std::optional<std::string> comm = ReadProcFile(pid, "comm");
  if (!comm) return std::nullopt;
  if (comm->ends_with('\n')) comm->pop_back();
  if (comm->empty()) return std::nullopt;
  return comm;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Waits for the child so that it does not stay a zombie; `onEnd` sees its
// wait status.
void Reap(pid_t pid, std::function<void(pid_t, int)> onEnd = nullptr) {
  try {
    std::thread([pid, onEnd = std::move(onEnd)] {
      int status = 0;
      pid_t got;
      while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (got == pid && onEnd != nullptr) onEnd(pid, status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is left for the system to reap when
    // this process ends.
  }
}

struct SpawnFiles {
  posix_spawn_file_actions_t actions;
  SpawnFiles() { ::posix_spawn_file_actions_init(&actions); }
  ~SpawnFiles() { ::posix_spawn_file_actions_destroy(&actions); }
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;
};

// This process's environment with `entries` ("NAME=value") in place of the
// variables of their names.
std::vector<std::string> EnvironmentWith(std::span<const std::string> entries) {
  const auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view current(*entry);
    if (std::ranges::none_of(entries, [&](const std::string& e) { return name(e) == name(current); })) {
      out.emplace_back(current);
    }
  }
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

// argv is `exe`, then `args`. Standard streams are inherited unless nullStreams;
// no other descriptor is. `environment` entries replace or add variables of
// this process's own.
Result<pid_t> Spawn(const std::filesystem::path& exe, std::span<const std::string> args, bool nullStreams,
                    std::span<const std::string> environment = {}) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(exe.string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  ptrs.reserve(argv.size() + 1);
  for (std::string& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);

  SpawnFiles files;
  // Only the standard streams go to the child, as on Windows.
  ::posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  if (nullStreams) {
    ::posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> env;
  std::vector<char*> envPtrs;
  if (!environment.empty()) {
    env = EnvironmentWith(environment);
    envPtrs.reserve(env.size() + 1);
    for (std::string& e : env) envPtrs.push_back(e.data());
    envPtrs.push_back(nullptr);
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv.front().c_str(), &files.actions, nullptr, ptrs.data(),
                               envPtrs.empty() ? environ : envPtrs.data());
  if (rc != 0) return Fail("start " + argv.front() + ": " + ErrnoText(rc));
  return pid;
}

Result<ProcessEntry> SpawnTracked(const std::filesystem::path& exe, std::span<const std::string> args,
                                  bool nullStreams) {
  const Result<pid_t> pid = Spawn(exe, args, nullStreams);
  if (!pid) return Fail(pid.error());
  // The child cannot be reaped before Reap, so its entry is still there.
  const std::optional<ProcStat> stat = ReadStat(*pid);
  Reap(*pid);
  return ProcessEntry{*pid, stat ? stat->startTime : 0};
}

Result<ChildProcess> SpawnChild(const std::filesystem::path& exe, std::span<const std::string> args, bool nullStreams,
                                std::span<const std::string> environment = {}) {
  const Result<pid_t> pid = Spawn(exe, args, nullStreams, environment);
  if (!pid) return Fail(pid.error());
  // Not reaped before Reap, so the pidfd names this very child.
  const int fd = PidfdOpen(*pid);
  if (fd < 0) {
    const int code = errno;
    // Unreaped, the identifier is still the child's own: it can be ended
    // safely, and must be, as nothing would hold it.
    ::kill(*pid, SIGKILL);
    Reap(*pid);
    return Fail("start " + exe.string() + ": open process " + std::to_string(*pid) + ": " + ErrnoText(code));
  }
  Reap(*pid);
  return ChildProcess(*pid, fd);
}

// Waits until the pidfd reports the end of its process.
Result<> WaitEnded(int fd, Pid pid) {
  pollfd ended{fd, POLLIN, 0};
  int n;
  while ((n = ::poll(&ended, 1, -1)) < 0 && errno == EINTR) {
  }
  if (n < 0) return Fail("wait for process " + std::to_string(pid) + ": " + ErrnoText(errno));
  return {};
}

// pkexec's own statuses: 126 not authorised or dismissed, 127 failed to
// authenticate. The program it runs never ends with either.
bool RefusedElevation(pid_t pid, int status) {
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 126 && WEXITSTATUS(status) != 127)) return false;
  log::Error("pkexec (process " + std::to_string(pid) + ") refused or failed the elevation: exit status " +
             std::to_string(WEXITSTATUS(status)));
  return true;
}

// The user whom a root copy serves, and how their session looks.
struct Session {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string home;
  std::vector<std::string> environment;  // "NAME=value"
};

// The real uid in the text of /proc/PID/status.
std::optional<uid_t> RealUid(std::string_view status) {
  const std::size_t at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + 5);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  uid_t uid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return uid;
}

// The environment of `pid`, which must be `uid`'s process throughout the
// read (a process that ended and left its identifier to another is not).
Result<std::vector<std::pair<std::string, std::string>>> SessionOf(Pid pid, uid_t uid) {
  const std::string what = "the session of process " + std::to_string(pid);
  const std::optional<ProcStat> before = ReadStat(pid);
  const std::optional<std::string> status = ReadProcFile(pid, "status");
  const std::optional<std::string> block = ReadProcFile(pid, "environ");
  const std::optional<ProcStat> after = ReadStat(pid);
  if (!before || !status || !block || !after || Ended(*after)) return Fail(what + " can't be read");
  if (before->startTime != after->startTime) return Fail(what + " ended while it was read");
  if (RealUid(*status) != uid) return Fail(what + " is not user " + std::to_string(uid) + "'s");
  return ParseEnvironment(*block);
}

Result<Session> ElevatingSession(Pid asking) {
  const posix::PkexecUser asker = posix::PkexecUid();
  if (asker.text.data() == nullptr) return Fail("no user asked for this copy's rights: PKEXEC_UID is not set");
  if (!asker.uid) return Fail("PKEXEC_UID \"" + std::string(asker.text) + "\" is not a user id");
  const uid_t uid = *asker.uid;
  if (uid == 0) return Fail("PKEXEC_UID names root: a launcher never runs as root");
  const std::optional<posix::UserEntry> user = posix::FindUser(uid);
  if (!user) return Fail("PKEXEC_UID " + std::to_string(uid) + " names no user");
  const passwd* found = &user->entry;
  Session session{.uid = uid, .gid = found->pw_gid, .groups = {}, .home = found->pw_dir, .environment = {}};
  int count = 64;
  session.groups.resize(static_cast<std::size_t>(count));
  while (::getgrouplist(found->pw_name, found->pw_gid, session.groups.data(), &count) < 0) {
    session.groups.resize(static_cast<std::size_t>(count));
  }
  session.groups.resize(static_cast<std::size_t>(count));

  auto asked = SessionOf(asking, uid);
  if (!asked) return Fail(asked.error());
  const std::map<std::string, std::string, std::less<>> fallback{
      {"HOME", found->pw_dir},
      {"USER", found->pw_name},
      {"LOGNAME", found->pw_name},
      {"SHELL", found->pw_shell != nullptr ? found->pw_shell : "/bin/sh"},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  for (const std::string_view name : kSessionVariables) {
    const auto given = std::ranges::find(*asked, name, &std::pair<std::string, std::string>::first);
    if (given != asked->end()) {
      session.environment.push_back(given->first + "=" + given->second);
    } else if (const auto known = fallback.find(name); known != fallback.end()) {
      session.environment.push_back(known->first + "=" + known->second);
    }
  }
  return session;
}

// fork and exec as the session's user. What fails in the child before
// exec comes back through a pipe: the step and its errno.
Result<ChildProcess> SpawnAs(const Session& session, const std::filesystem::path& exe,
                             std::span<const std::string> args) {
  const std::string what = "start " + exe.string() + " as user " + std::to_string(session.uid);
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  argp.reserve(argv.size() + 1);
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = session.environment;
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return Fail(what + ": open /dev/null: " + ErrnoText(errno));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int code = errno;
    ::close(null);
    return Fail(what + ": " + ErrnoText(code));
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    struct {
      int step;
      int code;
    } failed{0, 0};
    auto fail = [&](int step) {
      failed = {step, errno};
      (void)!::write(report[1], &failed, sizeof failed);
      ::_exit(127);
    };
    if (::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) fail(1);
    ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    if (::setgroups(session.groups.size(), session.groups.data()) != 0) fail(2);
    if (::setgid(session.gid) != 0) fail(3);
    if (::setuid(session.uid) != 0) fail(4);
    if (::setuid(0) == 0) fail(4);  // the rights must be gone for good
    if (::chdir(session.home.c_str()) != 0 && ::chdir("/") != 0) fail(5);
    ::execve(argv.front().c_str(), argp.data(), envp.data());
    fail(6);
  }
  const int forkError = errno;
  ::close(null);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Fail(what + ": fork: " + ErrnoText(forkError));
  }
  struct {
    int step;
    int code;
  } failed{0, 0};
  ssize_t got;
  while ((got = ::read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failed)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    constexpr const char* kSteps[] = {"", "standard streams", "groups", "group id", "user id", "home folder", "exec"};
    const std::size_t step = failed.step > 0 && failed.step < 7 ? static_cast<std::size_t>(failed.step) : 0;
    return Fail(what + ": " + kSteps[step] + ": " + ErrnoText(failed.code));
  }
  // Not reaped before Reap, so the pidfd names this very child.
  const int fd = PidfdOpen(pid);
  if (fd < 0) {
    const int code = errno;
    ::kill(pid, SIGKILL);
    Reap(pid);
    return Fail(what + ": open process " + std::to_string(pid) + ": " + ErrnoText(code));
  }
  Reap(pid);
  return ChildProcess(pid, fd);
}

}  // namespace

Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail("read /proc/self/exe: " + ec.message());
  return path;
}

Pid OwnPid() { return ::getpid(); }

std::optional<std::uint64_t> RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

Result<ProcessEntry> FindProcess(Pid pid) {
  const std::optional<ProcStat> stat = ReadStat(pid);
  if (!stat) return Fail(NoSuchProcess(pid));
  if (Ended(*stat)) return Fail("process " + std::to_string(pid) + " has ended");
  return ProcessEntry{pid, stat->startTime};
}

Result<std::vector<Pid>> ProcessIds() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return Fail("list /proc: " + ec.message());
  std::vector<Pid> pids;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail("list /proc: " + ec.message());
    const std::string name = it->path().filename().string();
    Pid pid = 0;
    const auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (err == std::errc() && ptr == name.data() + name.size()) pids.push_back(pid);
  }
  return pids;
}

std::optional<std::string> ExecutableName(Pid pid) {
  const std::optional<ProcStat> stat = ReadStat(pid);
  if (!stat || Ended(*stat)) return std::nullopt;
  return NameOf(pid);
}

Result<std::filesystem::path> ProcessExecutable(Pid pid) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return Fail("the executable of process " + std::to_string(pid) + ": " + ec.message());
  return exe;
}

Result<std::vector<RunningProcess>> ListProcesses() {
  const Result<std::vector<Pid>> pids = ProcessIds();
  if (!pids) return Fail(pids.error());
  std::vector<RunningProcess> running;
  running.reserve(pids->size());
  for (const Pid pid : *pids) {
    const std::optional<ProcStat> stat = ReadStat(pid);
    if (!stat) continue;  // ended and reaped since /proc was read
    running.push_back({pid, Ended(*stat) ? std::nullopt : NameOf(pid)});
  }
  return running;
}

Result<> TerminateProcess(Pid pid) {
  if (!InRange(pid)) return Fail(NoSuchProcess(pid));
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    return Fail("terminate process " + std::to_string(pid) + ": " + ErrnoText(errno));
  }
  return {};
}

Result<> CloseProcess(Pid pid) {
  if (!InRange(pid)) return Fail(NoSuchProcess(pid));
  const std::string what = "process " + std::to_string(pid);
  const int fd = PidfdOpen(static_cast<pid_t>(pid));
  if (fd < 0) return Fail("open " + what + ": " + ErrnoText(errno));
  pollfd ended{fd, POLLIN, 0};
  Result<> result;
  if (PidfdKill(fd) != 0) {
    const int code = errno;
    if (::poll(&ended, 1, 0) != 1) result = Fail("terminate " + what + ": " + ErrnoText(code));
  } else {
    int n;
    while ((n = ::poll(&ended, 1, -1)) < 0 && errno == EINTR) {
    }
    if (n < 0) result = Fail("wait for " + what + ": " + ErrnoText(errno));
  }
  ::close(fd);
  return result;
}

Result<ProcessEntry> StartProcess(const std::filesystem::path& exe, std::span<const std::string> args) {
  return SpawnTracked(exe, args, true);
}

Result<ProcessEntry> StartHiddenProcess(const std::filesystem::path& exe, std::span<const std::string> args) {
  return SpawnTracked(exe, args, false);
}

Result<ChildProcess> StartChildProcess(const std::filesystem::path& exe, std::span<const std::string> args) {
  return SpawnChild(exe, args, true);
}

Result<ChildProcess> StartHiddenChildProcess(const std::filesystem::path& exe, std::span<const std::string> args) {
  return SpawnChild(exe, args, false);
}

Result<ChildProcess> StartUserChildProcess(const std::filesystem::path& exe, std::span<const std::string> args) {
  if (::geteuid() != 0) return SpawnChild(exe, args, true);
  // pkexec runs the program in its own place: the asking process is the
  // parent.
  return StartChildForUserOf(::getppid(), exe, args);
}

Result<ChildProcess> StartChildForUserOf(Pid asking, const std::filesystem::path& exe,
                                         std::span<const std::string> args) {
  const Result<Session> session = ElevatingSession(asking);
  if (!session) return Fail(Wrap("start " + exe.string(), session.error()));
  return SpawnAs(*session, exe, args);
}

Result<ChildProcess> StartVerifiedHiddenChildProcess(const std::filesystem::path& exe, std::string_view content,
                                                     std::span<const std::string> args,
                                                     std::span<const std::string> environment) {
  std::ifstream in(exe, std::ios::binary);
  if (!in) return Fail("start " + exe.string() + ": " + ErrnoText(errno));
  std::ostringstream held;
  held << in.rdbuf();
  if (in.bad()) return Fail("start " + exe.string() + ": the file could not be read");
  if (held.view() != content) return Fail("start " + exe.string() + ": the file does not hold the program written");
  return SpawnChild(exe, args, false, environment);
}

void ChildProcess::reset() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

Result<> ChildProcess::Close() const {
  if (!valid()) return Fail("no process to close");
  const int fd = static_cast<int>(handle_);
  if (PidfdKill(fd) != 0) {
    const int code = errno;
    pollfd ended{fd, POLLIN, 0};
    if (::poll(&ended, 1, 0) == 1) return {};  // it had ended
    return Fail("terminate process " + std::to_string(pid_) + ": " + ErrnoText(code));
  }
  return WaitEnded(fd, pid_);
}

Result<> ChildProcess::Wait() const {
  if (!valid()) return Fail("no process to wait for");
  return WaitEnded(static_cast<int>(handle_), pid_);
}

// The thread that reaps the child takes its status.
std::optional<std::uint32_t> ChildProcess::ExitStatus() const { return std::nullopt; }

Result<std::filesystem::path> ResolveExecutable(std::string_view name) {
  const std::string file(name);
  if (file.empty()) return Fail("exec: no command");
  if (file.find('/') != std::string::npos) {
    if (IsExecutableFile(file)) return std::filesystem::path(file);
    return Fail("exec: \"" + file + "\": no executable file there");
  }
  // execvp's search: PATH, or the C library's default; an empty entry is the
  // current folder.
  const char* env = std::getenv("PATH");
  const std::string_view dirs = env != nullptr ? env : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string dir(dirs.substr(start, end - start));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + file;
    if (IsExecutableFile(candidate)) return std::filesystem::path(candidate);
    if (end == dirs.size()) break;
    start = end + 1;
  }
  return Fail("exec: \"" + file + "\": executable file not found in $PATH");
}

Result<ElevatedStart> StartElevated(const std::filesystem::path& exe, std::string_view parameters) {
  const Result<std::filesystem::path> pkexec = ResolveExecutable("pkexec");
  if (!pkexec) return Fail(Wrap("elevated start", pkexec.error()));
  std::vector<std::string> args{exe.string()};
  std::size_t start = 0;
  while ((start = parameters.find_first_not_of(" \t", start)) != std::string_view::npos) {
    const std::size_t end = std::min(parameters.find_first_of(" \t", start), parameters.size());
    args.emplace_back(parameters.substr(start, end - start));
    start = end;
  }
  // The standard streams stay this process's, so pkexec can ask on a
  // terminal when no graphical agent runs.
  const Result<pid_t> pid = Spawn(*pkexec, args, false);
  if (!pid) return Fail(pid.error());
  auto refused = std::make_shared<std::atomic<bool>>(false);
  Reap(*pid, [refused](pid_t ended, int status) {
    if (RefusedElevation(ended, status)) refused->store(true);
  });
  return ElevatedStart{refused};
}

}  // namespace tolvar::platform
