// A program for the tests that start processes.
//
//   proc_helper sleep                        waits a minute, then ends
//   proc_helper listen PORT...               listens on 127.0.0.1 at each port,
//                                            writes "listening", waits a minute
//   proc_helper --name=watcher --parent-pid=N
//                                            runs the role "watcher" through
//                                            ProcessControl::Handle: its start function
//                                            writes "started" and waits, its
//                                            exit function writes "exit function ran"
//   proc_helper <anything else>              dispatched by ProcessControl::Handle too;
//                                            the role "service" does nothing
//
// Before anything else it writes one line to standard output and, when
// TOLVAR_TEST_ARGS_FILE is set, its arguments (the program first) as a JSON
// array to that file. The watcher writes to TOLVAR_TEST_MARKER_FILE.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/args.h"
#include "process/control.h"
#include "support/listener.h"
#include "support/proc.h"

namespace {

using namespace tolvar;

void AppendToMarker(const std::string& text) {
  if (const char* marker = std::getenv(test::kMarkerFileVariable)) test::AppendFile(marker, text);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  std::fputs("proc_helper is running\n", stdout);
  std::fflush(stdout);
  if (const char* file = std::getenv(test::kArgsFileVariable)) test::WriteArgs(file, args);

  if (args.size() == 2 && args[1] == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (args.size() > 2 && args[1] == "listen") {
    std::vector<std::unique_ptr<test::Listener>> listeners;
    for (std::size_t i = 2; i < args.size(); ++i) {
      listeners.push_back(
          std::make_unique<test::Listener>("127.0.0.1", static_cast<std::uint16_t>(std::stoi(args[i]))));
      if (!listeners.back()->Ok()) return 1;
    }
    std::fputs("listening\n", stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }

  static const Config config;
  static const process::Embed embed;
  const process::ProcessControl control(config, embed, platform::SystemProcesses());
  const process::StartTable start{
      {"service", [](const Flag&, const Config&, const process::Embed&) {}},
      {"watcher",
       [](const Flag&, const Config&, const process::Embed&) {
         AppendToMarker("started\n");
         std::this_thread::sleep_for(std::chrono::minutes(1));
       }},
  };
  const process::ExitTable exit{{"watcher", [] { AppendToMarker("exit function ran\n"); }}};
  control.Handle(std::span(args).subspan(1), start, exit);
  // A parent watcher may still be polling: end without static destructors.
  std::fflush(nullptr);
  std::_Exit(0);
}
