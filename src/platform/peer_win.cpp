#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/folders.h"
#include "platform/peer.h"
#include "platform/process.h"
#include "platform/win32.h"

namespace tolvar::platform {
namespace {

// The owner of the LISTEN row for 127.0.0.1:port, else of the one for
// 0.0.0.0:port; none when there is neither.
Result<std::optional<DWORD>> ListenerProcess(std::uint16_t port) {
  std::vector<unsigned char> buf;
  ULONG size = sizeof(MIB_TCPTABLE_OWNER_PID);
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the call that sizes it and the one that fills it.
  for (int tries = 0; rc == ERROR_INSUFFICIENT_BUFFER && tries < 5; ++tries) {
    buf.resize(size);
    rc = ::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  if (rc != NO_ERROR) return Fail(win32::LastError("list the TCP listeners", rc));

  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  const std::size_t fits = (buf.size() - offsetof(MIB_TCPTABLE_OWNER_PID, table)) / sizeof(MIB_TCPROW_OWNER_PID);
  const std::size_t count = std::min<std::size_t>(table->dwNumEntries, fits);
  const MIB_TCPROW_OWNER_PID* rows = table->table;
  std::optional<DWORD> any;
  for (std::size_t i = 0; i < count; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows[i];
    // Address and port are in network byte order; the port in the low 16 bits.
    if (row.dwState != MIB_TCP_STATE_LISTEN || ::ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    if (row.dwLocalAddr == ::htonl(INADDR_LOOPBACK)) return row.dwOwningPid;
    if (row.dwLocalAddr == ::htonl(INADDR_ANY) && !any) any = row.dwOwningPid;
  }
  return any;
}

}  // namespace

Result<> ElevatedPeer(std::uint16_t port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const Result<std::optional<DWORD>> pid = ListenerProcess(port);
  if (!pid) return Fail(pid.error());
  if (!*pid) return Fail("nothing listens on " + where);
  // Wine reports 0 for every socket: its server owns them.
  if (**pid == 0) return Fail("the system names no process for the listener on " + where + " (process 0)");

  const std::string listener = "the listener on " + where;
  const std::string process = listener + " is process " + std::to_string(**pid);
  const Result<std::filesystem::path> image = ProcessExecutable(**pid);
  if (!image) return Fail(Wrap(process, image.error()));

  // Canonical paths carry each name's letter case as stored, so equal files
  // have equal paths.
  const Result<std::filesystem::path>& own = OwnPath();
  if (!own) return Fail(Wrap("this program's own path", own.error()));
  const Result<std::filesystem::path> ownFile = CanonicalPath(*own);
  if (!ownFile) return Fail(Wrap("this program's own path", ownFile.error()));
  const Result<std::filesystem::path> peerFile = CanonicalPath(*image);
  if (!peerFile) return Fail(Wrap(listener + " is " + PathText(*image), peerFile.error()));
  if (peerFile->native() != ownFile->native()) {
    return Fail(listener + " is " + PathText(*image) + ", not this program");
  }
  return {};
}

Result<> UserPeer(std::uint16_t port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const Result<std::optional<DWORD>> pid = ListenerProcess(port);
  if (!pid) return Fail(pid.error());
  if (!*pid) return {};
  if (**pid == 0) return Fail("the system names no process for the listener on " + where + " (process 0)");
  // Another user's process can't be opened: that is the answer too.
  const Result<std::filesystem::path> image = ProcessExecutable(**pid);
  if (!image) return Fail(Wrap("the listener on " + where + " is process " + std::to_string(**pid), image.error()));
  const Result<std::filesystem::path>& own = OwnPath();
  if (!own) return Fail(Wrap("this program's own path", own.error()));
  if (!EqualFold(PathText(image->filename()), PathText(own->filename()))) {
    return Fail("the listener on " + where + " is " + PathText(*image) + ", not this program");
  }
  return {};
}

}  // namespace tolvar::platform
