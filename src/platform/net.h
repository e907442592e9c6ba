// TCP reachability. Windows: Winsock, with SYN retransmissions turned off on
// loopback so that a closed local port is refused at once (Windows otherwise
// retries for about two seconds). POSIX: BSD sockets.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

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
// passes; implemented per platform.
bool ConnectWithin(const HostPort& hp, std::chrono::steady_clock::time_point deadline);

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
