#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/folders.h"
#include "platform/peer.h"
#include "platform/process.h"

namespace tolvar::platform {
namespace {

Result<std::string> ReadTcpTable() {
  std::ifstream in("/proc/net/tcp", std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) return Fail("read /proc/net/tcp: " + ErrnoText(errno));
  return std::move(text).str();
}

// The first process found with a descriptor for the socket; none when no
// process that holds it can be read (another user's, to a normal user).
std::optional<Pid> SocketOwner(std::uint64_t inode) {
  const Result<std::vector<Pid>> pids = ProcessIds();
  if (!pids) return std::nullopt;
  const std::filesystem::path socket = "socket:[" + std::to_string(inode) + "]";
  for (const Pid pid : *pids) {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code linkError;
      const std::filesystem::path target = std::filesystem::read_symlink(it->path(), linkError);
      if (!linkError && target == socket) return pid;
    }
  }
  return std::nullopt;
}

// Whether process `pid` runs the file at this program's own path, or (when
// `sameName`) a file of the same name.
Result<> RunsThisProgram(Pid pid, const std::string& where, bool sameName = false) {
  const Result<std::filesystem::path>& own = OwnPath();
  if (!own) return Fail(Wrap("this program's own path", own.error()));
  struct stat ownFile {};
  if (::stat(own->c_str(), &ownFile) != 0) return Fail("examine " + PathText(*own) + ": " + ErrnoText(errno));

  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const std::string process = "process " + std::to_string(pid);
  struct stat peerFile {};
  if (::stat(exe.c_str(), &peerFile) != 0) {
    return Fail("the listener on " + where + " is " + process +
                ", whose executable cannot be examined: " + ErrnoText(errno));
  }
  if (peerFile.st_dev == ownFile.st_dev && peerFile.st_ino == ownFile.st_ino) return {};
  std::error_code ec;
  const std::filesystem::path image = std::filesystem::read_symlink(exe, ec);
  if (sameName && !ec && image.filename() == own->filename()) return {};
  return Fail("the listener on " + where + " is " + (ec ? process : PathText(image)) + ", not this program");
}

}  // namespace

Result<> ElevatedPeer(std::uint16_t port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const Result<std::string> table = ReadTcpTable();
  if (!table) return Fail(table.error());
  const std::optional<TcpListener> listener = FindTcpListener(*table, port);
  if (!listener) return Fail("nothing listens on " + where);
  if (listener->uid != 0) {
    return Fail("the listener on " + where + " runs as user " + std::to_string(listener->uid) + ", not as root");
  }
  // A normal user cannot see root's descriptors: then the socket's owner
  // alone has to do.
  const std::optional<Pid> owner = SocketOwner(listener->inode);
  if (!owner) return {};
  return RunsThisProgram(*owner, where);
}

Result<> UserPeer(std::uint16_t port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const Result<std::string> table = ReadTcpTable();
  if (!table) return Fail(table.error());
  const std::optional<TcpListener> listener = FindTcpListener(*table, port);
  if (!listener) return {};
  if (listener->uid != ::getuid() && listener->uid != 0) {
    return Fail("the listener on " + where + " runs as user " + std::to_string(listener->uid) + ", not as this user");
  }
  const std::optional<Pid> owner = SocketOwner(listener->inode);
  if (!owner) {
    if (listener->uid == 0) return {};
    return Fail("the process that listens on " + where + " can't be found");
  }
  return RunsThisProgram(*owner, where, true);
}

}  // namespace tolvar::platform
