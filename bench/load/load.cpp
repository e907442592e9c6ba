// bench_load: the load of bench/load/run.sh against one server on
// 127.0.0.1:PORT whose process is PID, from one thread over epoll.
//
//   bench_load PORT PID ORIGIN TOKEN PLAYS IDLE DEADLINE_S
//
//   1. Reads the server's memory once: the idle start.
//   2. Opens IDLE connections and holds them, sending nothing.
//   3. Sends PLAYS requests POST /game/<id>/play at once, each on a
//      connection of its own, as the web application sends them (Origin,
//      Host, Authorization: Bearer TOKEN, a JSON body), and reads each
//      answer.
//   4. Meanwhile GET /app/ (the state record) every 50 ms, one at a time,
//      on another connection and a thread of its own (so that the plays'
//      traffic on this side does not delay it). A poll that the one before
//      held up past its moment is timed from that moment, so that a route
//      that stalls counts every poll it held up, not one; any other from
//      when it was sent.
//   5. Ends when every play has its answer or its connection ended, or at
//      DEADLINE_S seconds after the first play; what has no answer by then
//      counts as unanswered.
// Throughout, every 100 ms, reads Threads, VmRSS and VmHWM from
// /proc/PID/status. Raises its own RLIMIT_NOFILE soft limit to the hard one.
//
// Prints name-value lines: idle_connections <held> <failed> <closed by the
// server>, threads <peak> <at the end>, rss_kib <idle start> <peak> <growth>,
// hwm_kib, state_ms <p50> <p99> <max> <samples> <errors>, plays <200> <503>
// <other> <unanswered>, seconds (from the first play to the last answer),
// server_ended 0|1. Exits 1 when it could not run the load at all.
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kProbeEvery = 50ms;
constexpr auto kSampleEvery = 100ms;
constexpr auto kIdleBound = 60s;          // for opening the idle connections
constexpr std::size_t kConnecting = 256;  // idle connections being made at once

struct Sample {
  long threads = 0, rss = 0, hwm = 0;  // KiB for the memory
};

// The server's figures now; none once the process has gone.
std::optional<Sample> SampleOf(const std::string& status) {
  std::ifstream file(status);
  if (!file) return std::nullopt;
  Sample sample;
  std::string line;
  while (std::getline(file, line)) {
    std::sscanf(line.c_str(), "Threads: %ld", &sample.threads);
    std::sscanf(line.c_str(), "VmRSS: %ld kB", &sample.rss);
    std::sscanf(line.c_str(), "VmHWM: %ld kB", &sample.hwm);
  }
  return sample.threads > 0 ? std::optional(sample) : std::nullopt;
}

enum class Kind { kIdle, kPlay };

struct Connection {
  Kind kind;
  int fd = -1;
  bool connected = false;
  bool done = false;  // a play answered or failed; an idle one closed
  std::string out, in;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Polls the state route every kProbeEvery until stopped, one poll at a
// time, on a connection of its own that is made again when it fails.
class Prober {
 public:
  Prober(std::uint16_t port, std::string request) : port_(port), request_(std::move(request)) {}
  ~Prober() { Stop(); }
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Once stopped: each poll's latency (one still waiting counts as far as
  // it got), and how many failed or answered another status than 200.
  const std::vector<double>& Latencies() const { return latencies_; }
  long Errors() const { return errors_; }

 private:
  void Run() {
    Clock::time_point next = Clock::now(), lastAnswer;
    while (!stop_) {
      std::this_thread::sleep_until(next);
      if (stop_) break;
      const Clock::time_point due = lastAnswer > next ? next : Clock::now();
      next += kProbeEvery;
      std::optional<int> status;
      while (!stop_ && !(status = Poll())) {  // sent again on a new connection
        ++errors_;
        std::this_thread::sleep_for(10ms);
      }
      lastAnswer = Clock::now();
      latencies_.push_back(Ms(lastAnswer - due));
      if (status && *status != 200) ++errors_;
    }
  }

  // One request and its answer's status; none when the connection failed
  // (it is closed then) or the prober was stopped meanwhile.
  std::optional<int> Poll() {
    if (fd_ < 0) {
      fd_ = bench::Connect(port_);
      if (fd_ >= 0 && (!Until(POLLOUT) || bench::ConnectError(fd_) != 0)) Close();
    }
    std::string out = request_;
    while (fd_ >= 0 && !out.empty()) {
      if (!bench::Flush(fd_, out) || (!out.empty() && !Until(POLLOUT))) Close();
    }
    std::string in;
    while (fd_ >= 0) {
      if (!Until(POLLIN)) break;
      const bench::Read read = bench::Drain(fd_, in);
      if (const std::optional<bench::Message> message = bench::FirstMessage(in, read != bench::Read::kMore)) {
        if (read != bench::Read::kMore) Close();
        return bench::StatusOf(message->head);
      }
      if (read != bench::Read::kMore) break;
    }
    Close();
    return std::nullopt;
  }

  // Waits until the connection is ready for `events`; false once stopped.
  bool Until(short events) {
    pollfd p{.fd = fd_, .events = events, .revents = 0};
    while (!stop_) {
      if (::poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const std::uint16_t port_;
  const std::string request_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  int fd_ = -1;
  std::vector<double> latencies_;
  long errors_ = 0;
};

class Load {
 public:
  Load(std::uint16_t port, int pid, std::string origin, std::string token)
      : port_(port),
        status_("/proc/" + std::to_string(pid) + "/status"),
        origin_(std::move(origin)),
        token_(std::move(token)),
        prober_(port, ProbeRequest()) {}

  bool Run(int plays, int idle, std::chrono::seconds deadline) {
    const std::optional<Sample> start = SampleOf(status_);
    if (!start || !poller_.Ok()) return false;
    startRss_ = start->rss;
    Take(*start);
    nextSample_ = Clock::now() + kSampleEvery;

    OpenIdle(idle);
    const Clock::time_point first = Clock::now();
    prober_.Start();
    for (int i = 0; i < plays && !ended_; ++i) Open(Kind::kPlay, PlayRequest(i));
    const Clock::time_point end = first + deadline;
    while (!ended_ && Clock::now() < end && settled_ < plays) Turn(std::min(end, Clock::now() + 10ms));
    seconds_ = std::chrono::duration<double>(Clock::now() - first).count();
    prober_.Stop();
    if (const std::optional<Sample> last = SampleOf(status_)) {
      Take(*last);
      endThreads_ = last->threads;
    }
    return true;
  }

  void Print(int plays) const {
    long idle = 0, closed = 0, ok = 0, busy = 0, other = 0;
    for (const Connection& c : connections_) {
      if (c.kind == Kind::kIdle) (c.done ? closed : idle) += 1;
    }
    for (const int status : statuses_) (status == 200 ? ok : status == 503 ? busy : other) += 1;
    std::vector<double> sorted = prober_.Latencies();
    std::sort(sorted.begin(), sorted.end());
    std::printf("idle_connections %ld %ld %ld\n", idle, idleFailed_, closed);
    std::printf("threads %ld %ld\n", peak_.threads, endThreads_);
    std::printf("rss_kib %ld %ld %ld\n", startRss_, peak_.rss, peak_.rss - startRss_);
    std::printf("hwm_kib %ld\n", peak_.hwm);
    std::printf("state_ms %.2f %.2f %.2f %zu %ld\n", Percentile(sorted, 0.5), Percentile(sorted, 0.99),
                sorted.empty() ? 0.0 : sorted.back(), sorted.size(), prober_.Errors());
    std::printf("plays %ld %ld %ld %ld\n", ok, busy, other, plays - ok - busy - other);
    std::printf("seconds %.1f\n", seconds_);
    std::printf("server_ended %d\n", ended_ ? 1 : 0);
  }

 private:
  std::string PlayRequest(int i) const {
    const std::string body = "{}";
    return "POST /game/" + std::to_string(100000 + i) + "/play HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nOrigin: " + origin_ + "\r\nAuthorization: Bearer " + token_ +
           "\r\nContent-Type: application/json\r\nAccept: */*\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  std::string ProbeRequest() const {
    return "GET /app/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nOrigin: " + origin_ +
           "\r\nAccept: */*\r\n\r\n";
  }

  Connection* Open(Kind kind, std::string request) {
    Connection& c = connections_.emplace_back(Connection{.kind = kind, .out = std::move(request)});
    c.fd = bench::Connect(port_);
    if (c.fd < 0) {
      Fail(c);
      return &c;
    }
    poller_.Add(c.fd, EPOLLOUT, &c);
    return &c;
  }

  // Opens `count` connections, at most kConnecting under way at once, and
  // waits until each is made or failed.
  void OpenIdle(int count) {
    const Clock::time_point end = Clock::now() + kIdleBound;
    int opened = 0;
    while (!ended_ && Clock::now() < end && (opened < count || connecting_ > 0)) {
      while (opened < count && connecting_ < kConnecting) {
        ++opened;
        if (Open(Kind::kIdle, "")->fd >= 0) ++connecting_;
      }
      Turn(Clock::now() + 10ms);
    }
  }

  // One round of the loop: events until `until`, and a sample when one is
  // due.
  void Turn(Clock::time_point until) {
    until = std::min(until, nextSample_);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    epoll_event events[256];
    const int n = poller_.Wait(events, 256, static_cast<int>(std::max<long>(0, wait)));
    for (int i = 0; i < n; ++i) Handle(*static_cast<Connection*>(events[i].data.ptr), events[i].events);
    const Clock::time_point now = Clock::now();
    if (now >= nextSample_) {
      nextSample_ += kSampleEvery;
      if (const std::optional<Sample> sample = SampleOf(status_)) {
        Take(*sample);
      } else {
        ended_ = true;
      }
    }
  }

  void Handle(Connection& c, std::uint32_t events) {
    if (c.done) return;
    if (!c.connected && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
      if (c.kind == Kind::kIdle) --connecting_;
      if (bench::ConnectError(c.fd) != 0) return Fail(c);
      c.connected = true;
      if (c.kind == Kind::kIdle) return poller_.Change(c.fd, EPOLLIN | EPOLLRDHUP, &c);
    }
    if (!bench::Flush(c.fd, c.out)) return Fail(c);
    poller_.Change(c.fd, c.out.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT, &c);
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) == 0) return;
    if (c.kind == Kind::kIdle) {  // the server closed it, or said something unasked
      ::close(c.fd);
      c.done = true;
      return;
    }
    const bench::Read read = bench::Drain(c.fd, c.in);
    std::optional<bench::Message> message = bench::FirstMessage(c.in, read != bench::Read::kMore);
    if (message) {
      statuses_.push_back(bench::StatusOf(message->head));
      ++settled_;
      ::close(c.fd);
      c.done = true;
    } else if (read != bench::Read::kMore) {
      Fail(c);
    }
  }

  void Fail(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.done = true;
    if (c.kind == Kind::kIdle) ++idleFailed_;
    if (c.kind == Kind::kPlay) ++settled_;  // ended without an answer: counted as unanswered
  }

  void Take(const Sample& s) {
    peak_.threads = std::max(peak_.threads, s.threads);
    peak_.rss = std::max(peak_.rss, s.rss);
    peak_.hwm = std::max(peak_.hwm, s.hwm);
  }

  const std::uint16_t port_;
  const std::string status_, origin_, token_;
  bench::Poller poller_;
  std::deque<Connection> connections_;  // a deque: the events point at its elements
  std::size_t connecting_ = 0;
  long idleFailed_ = 0;
  int settled_ = 0;  // plays answered, or whose connection ended without an answer
  std::vector<int> statuses_;
  Prober prober_;
  Clock::time_point nextSample_;
  Sample peak_;
  long startRss_ = 0, endThreads_ = 0;
  double seconds_ = 0;
  bool ended_ = false;  // the server's process has gone
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: bench_load PORT PID ORIGIN TOKEN PLAYS IDLE DEADLINE_S\n");
    return 2;
  }
  const int plays = std::atoi(argv[5]), idle = std::atoi(argv[6]);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < static_cast<rlim_t>(plays) + static_cast<rlim_t>(idle) + 64) {
    std::fprintf(stderr, "bench_load: %d connections need more descriptors than the hard limit, %lu\n", plays + idle,
                 static_cast<unsigned long>(limit.rlim_cur));
    return 1;
  }

  Load load(static_cast<std::uint16_t>(std::atoi(argv[1])), std::atoi(argv[2]), argv[3], argv[4]);
  if (!load.Run(plays, idle, std::chrono::seconds(std::atoi(argv[7])))) {
    std::fprintf(stderr, "bench_load: no process %s to measure\n", argv[2]);
    return 1;
  }
  load.Print(plays);
  return 0;
}
