#include "display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "support/proc.h"

extern char** environ;

namespace tolvar::test {
namespace {

using namespace std::chrono_literals;

// Starts argv[0] (a full path) with standard input and output on
// /dev/null, DISPLAY set when given, and `keep` left open. Everything the
// child needs is made before the fork: this process has threads.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& display, int keep = -1) {
  std::vector<std::string> copy = argv, env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("DISPLAY=")) continue;
    env.emplace_back(*e);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  std::vector<char*> args, envp;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keep) ::close(fd);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

void End(pid_t& pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

Result<std::unique_ptr<XDisplay>> XDisplay::Start(bool windowManager) {
  std::unique_ptr<XDisplay> x(new XDisplay());
  int fds[2];
  if (::pipe(fds) != 0) return Fail("pipe");
  // Xvfb writes the number of the display it took once it accepts clients.
  x->server_ =
      Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
            "", fds[1]);
  ::close(fds[1]);
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return Fail("Xvfb did not start");
  x->name_ = ":" + number;
  if (!windowManager) return x;

  x->manager_ = Spawn({"/usr/bin/openbox"}, x->name_);
  const bool managed = WaitUntil(
      [&] {
        const RunResult r = x->Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
        return r.status == 0 && r.out.find("window id #") != std::string::npos;
      },
      20s);
  if (!managed) return Fail("openbox did not start");
  return x;
}

XDisplay::~XDisplay() {
  End(manager_, SIGTERM);
  End(server_, SIGTERM);
}

void XDisplay::Kill() { End(server_, SIGKILL); }

RunResult XDisplay::Tool(std::vector<std::string> argv) const {
  if (!argv.empty() && argv[0].find('/') == std::string::npos) argv[0] = "/usr/bin/" + argv[0];
  return Run({.argv = std::move(argv), .env = {{"DISPLAY", name_}}, .timeout = 20s});
}

}  // namespace tolvar::test
