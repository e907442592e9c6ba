#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <memory>
#include <mutex>

#include "platform/net.h"
#include "platform/win32.h"

namespace tolvar::platform {
namespace {

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);  // a failure shows as failed connects
  });
}

bool IsLoopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6) {
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
  }
  return false;
}

}  // namespace

Result<> PrepareListener(NativeSocket socket) {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
    return Fail(win32::LastError("set SO_EXCLUSIVEADDRUSE", ::WSAGetLastError()));
  }
  return {};
}

std::vector<ResolvedAddress> Resolve(const HostPort& hp) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &list) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);
  return ResolvedAddresses(list);
}

bool ConnectOnce(const ResolvedAddress& address, std::chrono::steady_clock::time_point deadline) {
  const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes.data());
  const SOCKET s = ::WSASocketW(address.family, address.type, address.protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  if (IsLoopback(sa)) {
    // Nothing is lost on loopback: a refusal is final, so don't retry the SYN.
    TCP_INITIAL_RTO_PARAMETERS rto{TCP_INITIAL_RTO_UNSPECIFIED_RTT, TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
    DWORD ignored = 0;
    ::WSAIoctl(s, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &ignored, nullptr, nullptr);
  }
  u_long nonblocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonblocking);
  bool ok = false;
  if (::connect(s, sa, static_cast<int>(address.length)) == 0) {
    ok = true;
  } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() > 0) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval tv{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
      ok = ::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable) && !FD_ISSET(s, &failed);
    }
  }
  ::closesocket(s);
  return ok;
}

}  // namespace tolvar::platform
