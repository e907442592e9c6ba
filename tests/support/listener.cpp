#include "support/listener.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
static void CloseSocket(Socket s) { ::closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr Socket kNoSocket = -1;
static void CloseSocket(Socket s) { ::close(s); }
#endif

#include "platform/net.h"

namespace tolvar::test {
namespace {

// A TCP socket bound to host:port (0: an ephemeral port), listening if
// `listen`. `socket` holds what was opened; `bound` is set once all went well.
void Bind(const std::string& host, std::uint16_t port, bool listen, std::uintptr_t& socket, std::uint16_t& bound) {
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
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || (listen && ::listen(s, 16) != 0) ||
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

}  // namespace tolvar::test
