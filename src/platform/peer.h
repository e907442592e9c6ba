// Who listens on a local TCP port: before the bearer token goes to the
// elevated copy of this program on 127.0.0.1, the listener there must be that
// copy. Only IPv4 listeners count (the peer is reached at 127.0.0.1); one on
// 127.0.0.1 is taken before one on 0.0.0.0, as connections reach it first.
//
//              Windows                            POSIX (Linux)
// listener     GetExtendedTcpTable, the LISTEN    /proc/net/tcp, the LISTEN row
//              row's owner process                (state 0A), its uid and inode
// elevated     not asked: the image alone         the socket belongs to uid 0
// our program  QueryFullProcessImageNameW, the    the process holding the socket
//              canonical path equal to that of    (/proc/PID/fd) runs the file of
//              OwnPath                            OwnPath (same device and inode);
//                                                 none readable: uid 0 suffices
//
// The user's peer (the service on 14201, before the window's page, and with
// it the user's bearer token, reaches it):
// listener     as above                           as above
// the user's   the owner process can be opened    the socket belongs to this
//              (a process of another user can't)  process's uid, or to root
// our program  its image's file name is ours      the process holding the socket
//                                                 runs the file of OwnPath, or one
//                                                 of the same name; none readable
//                                                 (root's): uid 0 suffices
//
// Windows: under Wine the owner process always reads 0, so the checks fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace tolvar::platform {

// Ok when the TCP listener on 127.0.0.1:port is this program running
// elevated; otherwise an error that says what was found there.
Result<> ElevatedPeer(std::uint16_t port);
// Ok when nothing listens on 127.0.0.1:port, or when the listener is this
// program (this file, or a copy of it installed elsewhere: a file of the
// same name) run by this user or elevated; otherwise an error that says
// what was found there.
Result<> UserPeer(std::uint16_t port);

// Linux's table, parsed in shared code so that both editions test it.
struct TcpListener {
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;
};
// The LISTEN row for 127.0.0.1:port, else for 0.0.0.0:port, in the text of
// /proc/net/tcp; none when there is neither.
std::optional<TcpListener> FindTcpListener(std::string_view procNetTcp, std::uint16_t port);

// The facility as callers hold it; tests replace it with a fake.
class Listeners {
 public:
  virtual ~Listeners() = default;
  virtual Result<> ElevatedPeer(std::uint16_t port) const { return platform::ElevatedPeer(port); }
  virtual Result<> UserPeer(std::uint16_t port) const { return platform::UserPeer(port); }
};

inline const Listeners& SystemListeners() {
  static const Listeners listeners;
  return listeners;
}

}  // namespace tolvar::platform
