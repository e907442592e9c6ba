// Starts a program and times how long its window takes to show a colour:
// the time from the start until the pixel at (x, y) of the first top-level
// window with the given name has the colour, polled on the X server every
// millisecond. Then, after a settling pause, the memory of the program and
// all its descendants (the web view's own processes among them).
//
//   bench_first_paint NAME X Y RRGGBB SETTLE_MS -- PROGRAM ARGS...
//
// Prints "window_shown_ms <ms>" (the window mapped), "first_paint_ms <ms>"
// and "memory_kib <rss> <pss> <processes>",
// then ends the program's process group. Fails (status 1) when the colour
// does not appear within 30 s or the program ends first.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::optional<Window> FindWindow(Display* d, Window w, const char* name) {
  char* got = nullptr;
  if (XFetchName(d, w, &got) && got != nullptr) {
    const bool match = std::strcmp(got, name) == 0;
    XFree(got);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) found = FindWindow(d, children[i], name);
  if (children != nullptr) XFree(children);
  return found;
}

// The pixel at (x, y) of the window, as 0xRRGGBB, read from the screen so
// that only what is really shown counts.
std::optional<unsigned long> Pixel(Display* d, Window w, int x, int y) {
  int rx = 0, ry = 0;
  Window child;
  if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child)) return std::nullopt;
  XImage* image = XGetImage(d, DefaultRootWindow(d), rx, ry, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

std::vector<pid_t> Descendants(pid_t top) {
  std::vector<pid_t> all{top};
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == all[i]) {
        all.push_back(std::stoi(name));
      }
    }
  }
  return all;
}

// Rss and Pss in KiB, summed over the processes.
std::pair<long, long> Memory(const std::vector<pid_t>& pids) {
  long rss = 0, pss = 0;
  for (pid_t pid : pids) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long value = 0;
    while (std::getline(rollup, line)) {  // the first line names the range
      if (std::sscanf(line.c_str(), "Rss: %ld kB", &value) == 1) rss += value;
      if (std::sscanf(line.c_str(), "Pss: %ld kB", &value) == 1) pss += value;
    }
  }
  return {rss, pss};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8 || std::strcmp(argv[6], "--") != 0) {
    std::fprintf(stderr, "usage: bench_first_paint NAME X Y RRGGBB SETTLE_MS -- PROGRAM ARGS...\n");
    return 2;
  }
  const char* name = argv[1];
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const unsigned long colour = std::strtoul(argv[4], nullptr, 16);
  const int settle = std::atoi(argv[5]);
  // A window may go between finding it and reading it, or be unmapped for a
  // moment: such a failed request only means "not yet".
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "bench_first_paint: no display\n");
    return 1;
  }

  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(argv[7], argv + 7);
    std::perror(argv[7]);
    _exit(127);
  }
  setpgid(child, child);

  int status = 0;
  std::optional<double> ms, mapped;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "bench_first_paint: %s ended before its window showed the colour\n", argv[7]);
      return 1;
    }
    if (std::optional<Window> w = FindWindow(d, DefaultRootWindow(d), name)) {
      if (!mapped) mapped = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (Pixel(d, *w, x, y) == colour) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int result = 1;
  if (ms) {
    std::printf("window_shown_ms %.1f\nfirst_paint_ms %.1f\n", *mapped, *ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(settle));
    const std::vector<pid_t> pids = Descendants(child);
    const auto [rss, pss] = Memory(pids);
    std::printf("memory_kib %ld %ld %zu\n", rss, pss, pids.size());
    result = 0;
  } else {
    std::fprintf(stderr, "bench_first_paint: no pixel %06lx at %d,%d of \"%s\" within 30 s\n", colour, x, y, name);
  }
  kill(-child, SIGTERM);
  for (int i = 0; i < 50 && waitpid(child, &status, WNOHANG) != child; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(-child, SIGKILL);
  waitpid(child, &status, 0);
  XCloseDisplay(d);
  return result;
}
