// TCP reachability, and the address option of listening sockets.
//
//              Windows                            POSIX
// dial         Winsock, SYN retransmissions off   BSD sockets
//              on loopback, so that a closed
//              local port is refused at once
//              (Windows otherwise retries for
//              about two seconds)
// listener     SO_EXCLUSIVEADDRUSE: SO_REUSEADDR  SO_REUSEADDR: a restarted server
//              would let a second server take     takes its port back while old
//              a port in use                      connections linger in TIME_WAIT
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tolvar::platform {

// Connects to "host:port" ("[host]:port" for IPv6 literals) within `timeout`
// and closes the connection at once without sending anything.
bool DialTCP(const std::string& address, std::chrono::milliseconds timeout);

struct HostPort {
  std::string host;
  std::string port;
};
// "127.0.0.1:80" → {127.0.0.1, 80}; "[::1]:80" → {::1, 80}.
std::optional<HostPort> SplitHostPort(std::string_view address);

// One attempt per resolved address until one connects or the deadline
// passes.
bool ConnectWithin(const HostPort& hp, std::chrono::steady_clock::time_point deadline);

// One address that a host and port resolved to, as the system's socket
// calls take it.
struct ResolvedAddress {
  int family = 0, type = 0, protocol = 0;
  std::array<unsigned char, 128> bytes{};  // a sockaddr_storage
  std::size_t length = 0;
};
// The TCP addresses of `hp`, in the resolver's order (numeric port); none
// when it does not resolve. Implemented per platform.
std::vector<ResolvedAddress> Resolve(const HostPort& hp);
// The addresses of a list that getaddrinfo made (each system's addrinfo).
template <class AddrInfo>
std::vector<ResolvedAddress> ResolvedAddresses(const AddrInfo* list) {
  std::vector<ResolvedAddress> addresses;
  for (const AddrInfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    ResolvedAddress address{.family = ai->ai_family, .type = ai->ai_socktype, .protocol = ai->ai_protocol};
    if (ai->ai_addrlen > address.bytes.size()) continue;
    std::memcpy(address.bytes.data(), ai->ai_addr, ai->ai_addrlen);
    address.length = ai->ai_addrlen;
    addresses.push_back(address);
  }
  return addresses;
}
// One attempt to connect to `address` that gives up at `deadline`; the
// connection is closed at once. Implemented per platform.
bool ConnectOnce(const ResolvedAddress& address, std::chrono::steady_clock::time_point deadline);

// A native socket: a SOCKET on Windows, a descriptor on POSIX.
using NativeSocket = std::uintptr_t;

// Sets the address option of a TCP socket that is to listen; call it after
// the socket is opened and before it is bound. The error names the option.
Result<> PrepareListener(NativeSocket socket);

// The facility as callers hold it; tests replace it with a fake.
class Network {
 public:
  virtual ~Network() = default;
  virtual bool Dial(const std::string& address, std::chrono::milliseconds timeout) const {
    return DialTCP(address, timeout);
  }
};

inline const Network& SystemNetwork() {
  static const Network network;
  return network;
}

}  // namespace tolvar::platform
