// Starts a program and measures it as an idle service: the time from the
// start until something accepts TCP connections on 127.0.0.1:PORT (polled
// every half millisecond), then, after a settling pause, its memory and the
// shared objects it maps.
//
//   bench_service_idle PORT SETTLE_MS -- PROGRAM ARGS...
//
// Prints "listening_ms <ms>", "memory_kib <rss> <private> <private clean>"
// (private: its own written pages, which no other process shares and no
// file holds, Private_Dirty; private clean: pages of files that it alone
// maps, which the kernel may drop and read again, Private_Clean),
// "shared_objects <count>" and "window_libraries <count> <names…>" (GTK,
// GDK, WebKitGTK, JavaScriptCore), then ends the program's process group.
// Fails (status 1) when nothing listens within 30 s or the program ends
// first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

struct Memory {
  long rss = 0, dirty = 0, clean = 0;  // KiB
};

Memory MemoryOf(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long value = 0;
  Memory memory;
  while (std::getline(rollup, line)) {  // the first line names the range
    if (std::sscanf(line.c_str(), "Rss: %ld kB", &value) == 1) memory.rss = value;
    if (std::sscanf(line.c_str(), "Private_Dirty: %ld kB", &value) == 1) memory.dirty = value;
    if (std::sscanf(line.c_str(), "Private_Clean: %ld kB", &value) == 1) memory.clean = value;
  }
  return memory;
}

// The files of the shared objects mapped, by path.
std::set<std::string> SharedObjects(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const std::size_t base = path.rfind('/');
    if (path.find(".so", base) != std::string::npos) files.insert(path);
  }
  return files;
}

bool WindowLibrary(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  for (std::string_view prefix : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: bench_service_idle PORT SETTLE_MS -- PROGRAM ARGS...\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const int settle = std::atoi(argv[2]);
  if (Accepts(port)) {
    std::fprintf(stderr, "bench_service_idle: something already listens on %u\n", port);
    return 1;
  }

  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[4], argv + 4);
    std::perror(argv[4]);
    _exit(127);
  }
  setpgid(child, child);

  int status = 0;
  std::optional<double> ms;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "bench_service_idle: %s ended before it listened\n", argv[4]);
      return 1;
    }
    if (Accepts(port)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  int result = 1;
  if (ms) {
    std::printf("listening_ms %.1f\n", *ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(settle));
    const Memory memory = MemoryOf(child);
    std::printf("memory_kib %ld %ld %ld\n", memory.rss, memory.dirty, memory.clean);
    const std::set<std::string> objects = SharedObjects(child);
    std::printf("shared_objects %zu\n", objects.size());
    std::string window;
    std::size_t count = 0;
    for (const std::string& path : objects) {
      if (!WindowLibrary(path)) continue;
      ++count;
      window += " " + path.substr(path.rfind('/') + 1);
    }
    std::printf("window_libraries %zu%s\n", count, window.c_str());
    result = 0;
  } else {
    std::fprintf(stderr, "bench_service_idle: nothing listened on %u within 30 s\n", port);
  }
  kill(-child, SIGTERM);
  for (int i = 0; i < 50 && waitpid(child, &status, WNOHANG) != child; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(-child, SIGKILL);
  waitpid(child, &status, 0);
  return result;
}
