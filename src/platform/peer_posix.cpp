#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/folders.h"
#include "platform/peer.h"
#include "platform/process.h"

namespace tolvar::platform {
namespace {

// The kernel prints each address as the 32-bit word it stores, in network
// byte order, read back as a native number.
constexpr std::uint32_t kLoopback = std::endian::native == std::endian::little ? 0x0100007F : 0x7F000001;
constexpr std::uint32_t kAnyAddress = 0;
constexpr unsigned kListenState = 0x0A;

struct Row {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  unsigned state = 0;
  TcpListener listener;
};

template <class T>
bool ParseNumber(std::string_view text, T& out, int base) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// "  0: 0100007F:36B2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 51226 1 ..."
// fields: sl, local address, remote address, state, queues, timer, retransmits,
// uid, timeout, inode. The heading and anything malformed give none.
std::optional<Row> ParseRow(std::string_view line) {
  std::vector<std::string_view> fields;
  while (fields.size() < 10) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find(' '), line.size());
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  if (fields.size() < 10) return std::nullopt;
  const std::string_view local = fields[1];
  Row row;
  if (local.size() != 13 || local[8] != ':' || !ParseNumber(local.substr(0, 8), row.address, 16) ||
      !ParseNumber(local.substr(9), row.port, 16) || !ParseNumber(fields[3], row.state, 16) ||
      !ParseNumber(fields[7], row.listener.uid, 10) || !ParseNumber(fields[9], row.listener.inode, 10)) {
    return std::nullopt;
  }
  return row;
}

std::string ErrnoText(int code) { return std::generic_category().message(code); }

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

// Whether process `pid` runs the file at this program's own path.
Result<> RunsThisProgram(Pid pid, const std::string& where) {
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
  return Fail("the listener on " + where + " is " + (ec ? process : PathText(image)) + ", not this program");
}

}  // namespace

std::optional<TcpListener> FindTcpListener(std::string_view procNetTcp, std::uint16_t port) {
  std::optional<TcpListener> any;
  while (!procNetTcp.empty()) {
    const std::size_t end = std::min(procNetTcp.find('\n'), procNetTcp.size());
    const std::optional<Row> row = ParseRow(procNetTcp.substr(0, end));
    procNetTcp.remove_prefix(std::min(end + 1, procNetTcp.size()));
    if (!row || row->state != kListenState || row->port != port) continue;
    if (row->address == kLoopback) return row->listener;
    if (row->address == kAnyAddress && !any) any = row->listener;
  }
  return any;
}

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

}  // namespace tolvar::platform
