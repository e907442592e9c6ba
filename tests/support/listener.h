// A TCP socket listening on a loopback address and an ephemeral port, for
// probes that need something real to reach (or a port known to be closed).
#pragma once

#include <cstdint>
#include <string>

namespace tolvar::test {

class Listener {
 public:
  // host is "127.0.0.1" or "::1"; port 0 picks an ephemeral one. Ok() is
  // false when the address can't be bound (no IPv6 here, or the port taken).
  explicit Listener(const std::string& host, std::uint16_t port = 0);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool Ok() const { return port_ != 0; }
  std::uint16_t Port() const { return port_; }
  // Stops listening; the port stays known but refuses connections.
  void Close();

 private:
  std::uintptr_t socket_;
  std::uint16_t port_ = 0;
};

}  // namespace tolvar::test
