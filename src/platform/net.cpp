#include "platform/net.h"

namespace tolvar::platform {

std::optional<HostPort> SplitHostPort(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 literal must be in brackets
  }
  if (port.empty()) return std::nullopt;
  return HostPort{std::string(host), std::string(port)};
}

bool ConnectWithin(const HostPort& hp, std::chrono::steady_clock::time_point deadline) {
  for (const ResolvedAddress& address : Resolve(hp)) {
    if (ConnectOnce(address, deadline)) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return false;
}

bool DialTCP(const std::string& address, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::optional<HostPort> hp = SplitHostPort(address);
  return hp && ConnectWithin(*hp, deadline);
}

}  // namespace tolvar::platform
