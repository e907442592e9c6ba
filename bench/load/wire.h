// What the load generator (load.cpp) and its peer server (peer.cpp) share:
// non-blocking loopback sockets, an epoll set that carries a pointer per
// descriptor, and the framing of one HTTP/1.1 message in a buffer. Linux
// only; header-only, since each program is one translation unit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

inline sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A non-blocking socket connecting to 127.0.0.1:port (the connection is
// made once it is writable); -1 when even that failed.
inline int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const sockaddr_in address = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The error of a connection attempt that has become writable; 0 when it
// connected.
inline int ConnectError(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// Writes what it can of `out` and drops it from the front; false when the
// connection failed.
inline bool Flush(int fd, std::string& out) {
  while (!out.empty()) {
    const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    out.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

enum class Read { kMore, kEnded, kFailed };

// Appends what can be read now to `in`: kEnded when the peer closed its
// side, kFailed on an error.
inline Read Drain(int fd, std::string& in) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      in.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Read::kEnded;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? Read::kMore : Read::kFailed;
  }
}

// The value of a header in a message head (names in any case), without
// the blanks around it.
inline std::optional<std::string_view> HeaderOf(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", at + 2);
    std::string_view line = head.substr(at + 2, end == std::string_view::npos ? head.npos : end - at - 2);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < colon && same; ++i) same = (line[i] | 0x20) == (name[i] | 0x20);
    if (!same) continue;
    line.remove_prefix(colon + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
  }
  return std::nullopt;
}

// One HTTP/1.1 message at the front of a buffer.
struct Message {
  std::string_view head;  // start line and headers, without the blank line
  std::string_view body;  // framed by Content-Length, or chunked (as sent, chunk sizes included)
  std::size_t size = 0;   // bytes of the buffer it takes
};

// The first whole message in `buffer`; none while it is incomplete. A
// response without a length or chunks ends with the connection: pass
// `ended` once it has.
inline std::optional<Message> FirstMessage(std::string_view buffer, bool ended = false) {
  const std::size_t blank = buffer.find("\r\n\r\n");
  if (blank == std::string_view::npos) return std::nullopt;
  Message message{.head = buffer.substr(0, blank), .body = {}, .size = 0};
  const std::size_t start = blank + 4;
  if (const std::optional<std::string_view> length = HeaderOf(message.head, "Content-Length")) {
    std::size_t n = 0;
    std::from_chars(length->data(), length->data() + length->size(), n);
    if (buffer.size() - start < n) return std::nullopt;
    message.body = buffer.substr(start, n);
  } else if (HeaderOf(message.head, "Transfer-Encoding")) {
    const std::size_t last = buffer.find("\r\n0\r\n\r\n", start - 2);
    if (last == std::string_view::npos) return std::nullopt;
    message.body = buffer.substr(start, last + 7 - start);
  } else if (message.head.starts_with("HTTP/")) {
    if (!ended) return std::nullopt;
    message.body = buffer.substr(start);
  }
  message.size = start + message.body.size();
  return message;
}

// The status of a response head; 0 when it names none.
inline int StatusOf(std::string_view head) {
  int status = 0;
  if (head.size() >= 12 && head.starts_with("HTTP/1.")) std::from_chars(head.data() + 9, head.data() + 12, status);
  return status;
}

// An epoll set whose events carry a pointer of the caller's.
class Poller {
 public:
  Poller() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~Poller() { ::close(fd_); }
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool Ok() const { return fd_ >= 0; }
  void Add(int fd, std::uint32_t events, void* data) { Control(EPOLL_CTL_ADD, fd, events, data); }
  void Change(int fd, std::uint32_t events, void* data) { Control(EPOLL_CTL_MOD, fd, events, data); }
  // Waits at most `ms` for events; how many arrived in `out`.
  int Wait(epoll_event* out, int size, int ms) {
    const int n = ::epoll_wait(fd_, out, size, ms);
    return n < 0 ? 0 : n;
  }

 private:
  void Control(int op, int fd, std::uint32_t events, void* data) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = data;
    ::epoll_ctl(fd_, op, fd, &event);
  }

  int fd_;
};

}  // namespace bench
