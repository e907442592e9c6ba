#include <algorithm>
#include <bit>
#include <charconv>
#include <system_error>
#include <vector>

#include "platform/peer.h"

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

}  // namespace tolvar::platform
