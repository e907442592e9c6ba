#include "process/control.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/log.h"

namespace tolvar::process {

using platform::Pid;
using platform::ProcessEntry;

Result<> RoleHandle::Close() const {
  if (!started) return Fail("the role " + name + " was not started by this process");
  if (!processes_->StillRuns(*started)) return Fail("process " + std::to_string(started->pid) + " has ended");
  return processes_->Close(started->pid);
}

void RoleHandle::ParentCheck(const ExitFunction& exit) const {
  while (parent && processes_->StillRuns(*parent)) std::this_thread::sleep_for(kParentPoll);
  if (exit) exit();
  log::Exit(0);
}

Dispatch ProcessControl::Handle(std::span<const std::string> args, const StartTable& start,
                                const ExitTable& exit) const {
  std::vector<std::string> line{""};  // ParseCommandLine skips the program path
  line.insert(line.end(), args.begin(), args.end());
  const Flag flag = ParseCommandLine(line);
  if (flag.name.empty()) return {std::nullopt, flag};

  RoleHandle p(flag.name, processes_);
  if (flag.parentPid != 0) {
    const Result<ProcessEntry> parent = processes_.Find(flag.parentPid);
    if (!parent) log::Fatal("Can't find parent process");
    p.parent = *parent;
  }

  const auto role = start.find(flag.name);
  if (role == start.end()) return {p, flag};
  if (p.parent) {
    const auto found = exit.find(flag.name);
    ExitFunction onExit = found != exit.end() ? found->second : ExitFunction();
    std::thread([p, onExit = std::move(onExit)] { p.ParentCheck(onExit); }).detach();
  }
  role->second(flag, config_, embed_);
  return {p, flag};
}

RoleHandle ProcessControl::Start(const ProcessCreate& create) const {
  const Result<std::filesystem::path>& own = processes_.OwnPath();
  if (!own) log::Fatal(own.error().Text());

  std::vector<std::string> args{"--name=" + create.name};
  if (create.attach) args.push_back("--parent-pid=" + std::to_string(processes_.OwnPid()));

  RoleHandle p(create.name, processes_);
  if (create.admin) {
    std::string parameters;
    for (const std::string& arg : args) parameters += (parameters.empty() ? "" : " ") + arg;
    if (Result<platform::ElevatedStart> started = processes_.StartElevated(*own, parameters)) {
      p.elevated = std::move(*started);
    } else {
      log::Error(started.error().Text());
      p.elevated.refused = std::make_shared<const std::atomic<bool>>(true);
    }
    return p;
  }

  if (const Result<ProcessEntry> started = processes_.Start(*own, args)) {
    p.started = *started;
  } else {
    log::Error(started.error().Text());
  }
  std::string shown = "[" + platform::PathText(*own);
  for (const std::string& arg : args) shown += " " + arg;
  shown += "]\n";
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
  return p;
}

Result<ProcessEntry> ProcessControl::OpenProcess(std::span<const std::string> argv) const {
  if (argv.empty()) return Fail("no executable to start");
  const Result<std::filesystem::path> exe = processes_.ResolveExecutable(argv.front());
  if (!exe) return Fail(exe.error());
  return processes_.StartHidden(*exe, argv.subspan(1));
}

Result<> ProcessControl::Close(Pid pid) const { return processes_.Close(pid); }

Result<> ProcessControl::CloseByName(std::string_view name) const {
  for (int pass = 0; pass < kCloseByNamePasses; ++pass) {
    // A fresh listing each pass: the names are those of this moment.
    const Result<std::vector<platform::RunningProcess>> running = processes_.List();
    if (!running) return Fail(running.error());
    bool matched = false;
    for (const platform::RunningProcess& process : *running) {
      if (process.name != name) continue;
      (void)processes_.Terminate(process.pid);
      matched = true;
    }
    if (!matched) return {};
  }
  log::Error("processes named " + std::string(name) + " still run after " + std::to_string(kCloseByNamePasses) +
             " attempts to end them");
  return {};
}

}  // namespace tolvar::process
