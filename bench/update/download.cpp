// bench_update <url> <file>: one download of the self-update, as it fetches
// its resource (UpdateDownload with the span 20 to 100), into <file>, and
// what it cost this process. Prints one line of name-value pairs:
//
//   seconds    wall time of the download
//   bytes      the file's size afterwards
//   user_s     CPU time in user mode spent during the download (every thread)
//   sys_s      CPU time in the kernel, the same way
//   messages   progress messages written; first and last: their values
//   base_kib   resident memory before the download, KiB
//   peak_kib   the process's peak resident memory after it, KiB
//
// Exits 1 when the download fails. Linux only: getrusage and /proc.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "install/download.h"
#include "install/update.h"
#include "platform/disk.h"
#include "platform/download.h"

namespace {

using namespace tolvar;

// Counts the messages and keeps the values, as a progress connection would
// carry them to the page.
class CountingSink : public install::ProgressSink {
 public:
  void Write(std::string_view message) override { messages.emplace_back(message); }
  std::vector<std::string> messages;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// A "<name>: <n> kB" line of /proc/self/status; -1 when there is none.
long StatusKib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stol(line.substr(name.size() + 1));
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: bench_update <url> <file>\n";
    return 2;
  }
  const std::string url = argv[1];
  const std::filesystem::path destination = argv[2];
  std::error_code ignored;
  std::filesystem::remove(destination, ignored);  // a whole download, never a resumed one

  std::unique_ptr<install::Downloader> client =
      install::NewDownloader(platform::NewDownloadTransport(platform::TransferLimits{}), platform::SystemDiskSpace());
  CountingSink sink;
  install::ProgressReport report(&sink);
  const long base = StatusKib("VmRSS");
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const Result<> done =
      install::UpdateDownload(*client, report, destination, url, {.unannounced = install::kResourceLimit}, 20, 80);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ::getrusage(RUSAGE_SELF, &after);
  if (!done) {
    std::cerr << "bench_update: " << done.error().Text() << "\n";
    return 1;
  }

  char line[512];
  std::snprintf(line, sizeof line,
                "seconds %.3f bytes %ju user_s %.3f sys_s %.3f messages %zu first %s last %s base_kib %ld peak_kib %ld",
                took.count(), static_cast<std::uintmax_t>(std::filesystem::file_size(destination, ignored)),
                Seconds(after.ru_utime) - Seconds(before.ru_utime), Seconds(after.ru_stime) - Seconds(before.ru_stime),
                sink.messages.size(), sink.messages.empty() ? "-" : sink.messages.front().c_str(),
                sink.messages.empty() ? "-" : sink.messages.back().c_str(), base, StatusKib("VmHWM"));
  std::cout << line << std::endl;
  return 0;
}
