// Loopback ports for probes: one that listens, for something real to reach,
// one that refuses every connection, and one whose connections never come
// about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar::test {

// A TCP socket listening on a loopback address.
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

 private:
  std::uintptr_t socket_;
  std::uint16_t port_ = 0;
};

// An ephemeral loopback port that refuses connections: a socket is bound to
// it but does not listen. The port stays taken while the object lives, so
// no test running beside this one can be given it and listen there.
class RefusingPort {
 public:
  // host is "127.0.0.1" or "::1"; Ok() is false when it can't be bound.
  explicit RefusingPort(const std::string& host);
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  bool Ok() const { return port_ != 0; }
  std::uint16_t Port() const { return port_; }
  // Lets go of the port, for a server that is to listen there next.
  void Release();

 private:
  std::uintptr_t socket_;
  std::uint16_t port_ = 0;
};

// A loopback port whose listener never accepts and whose queue is full:
// the system drops further connection attempts unanswered, so a client's
// connect waits until the client gives up.
class FullPort {
 public:
  FullPort();
  ~FullPort();
  FullPort(const FullPort&) = delete;
  FullPort& operator=(const FullPort&) = delete;

  bool Ok() const { return port_ != 0; }
  std::uint16_t Port() const { return port_; }

 private:
  std::uintptr_t socket_;
  std::uint16_t port_ = 0;
  std::vector<std::uintptr_t> fillers_;  // the connections that fill the queue
};

}  // namespace tolvar::test
