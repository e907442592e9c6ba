#include "support/listener.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
static void CloseSocket(Socket s) { ::closesocket(s); }
static void NonBlocking(Socket s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr Socket kNoSocket = -1;
static void CloseSocket(Socket s) { ::close(s); }
static void NonBlocking(Socket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
#endif

#include <chrono>
#include <thread>

#include "platform/net.h"

namespace tolvar::test {
namespace {

// A TCP socket bound to host:port (0: an ephemeral port), listening with
// room for `backlog` connections if `listen`. `socket` holds what was
// opened; `bound` is set once all went well.
void Bind(const std::string& host, std::uint16_t port, bool listen, std::uintptr_t& socket, std::uint16_t& bound,
          int backlog = 16) {
#ifdef _WIN32
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  const Socket s = ::socket(addr.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) return;
  socket = static_cast<std::uintptr_t>(s);
  // A listener takes the option the servers take. A refusing socket takes
  // none: with SO_REUSEADDR on both, Linux would let a server bind and
  // listen on its port.
  if (listen && !platform::PrepareListener(socket)) return;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || (listen && ::listen(s, backlog) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  bound = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

void Close(std::uintptr_t& socket) {
  if (static_cast<Socket>(socket) != kNoSocket) CloseSocket(static_cast<Socket>(socket));
  socket = static_cast<std::uintptr_t>(kNoSocket);
}

}  // namespace

Listener::Listener(const std::string& host, std::uint16_t port) : socket_(static_cast<std::uintptr_t>(kNoSocket)) {
  Bind(host, port, true, socket_, port_);
}

Listener::~Listener() { Close(socket_); }

RefusingPort::RefusingPort(const std::string& host) : socket_(static_cast<std::uintptr_t>(kNoSocket)) {
  Bind(host, 0, false, socket_, port_);
}

void RefusingPort::Release() { Close(socket_); }

RefusingPort::~RefusingPort() { Close(socket_); }

FullPort::FullPort() : socket_(static_cast<std::uintptr_t>(kNoSocket)) {
  std::uint16_t port = 0;
  Bind("127.0.0.1", 0, true, socket_, port, 0);
  if (port == 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // More than any queue of one: those past it wait for an answer that
  // never comes, and so does every later attempt.
  for (int i = 0; i < 8; ++i) {
    const Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) return;
    fillers_.push_back(static_cast<std::uintptr_t>(s));
    NonBlocking(s);
    // Non-blocking: "in progress", or done for those the queue takes.
    (void)::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the handshakes that can complete
  port_ = port;
}

FullPort::~FullPort() {
  for (std::uintptr_t& s : fillers_) Close(s);
  Close(socket_);
}

}  // namespace tolvar::test
