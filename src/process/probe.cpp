#include "process/probe.h"

#include "core/log.h"

namespace tolvar::process {

std::string DialAddress(std::string_view host, std::uint16_t port) {
  std::string address;
  if (host.find(':') != std::string_view::npos) {
    address.append("[").append(host).append("]");
  } else {
    address.append(host);
  }
  return address + ":" + std::to_string(port);
}

bool Privilege::IsUserAnAdmin() {
  if (const int cached = cached_.load(); cached >= 0) return cached == 1;
  const Result<bool> admin = check_.IsUserAnAdmin();
  if (!admin) {
    log::Error(admin.error().Text());
    return false;
  }
  cached_.store(*admin ? 1 : 0);
  return *admin;
}

bool Probes::Accepts(std::string_view host, std::uint16_t port) const {
  return network_.Dial(DialAddress(host, port), kProbeTimeout);
}

bool Probes::ServiceAdminIsRunning() const { return Accepts(kProbeHost, kServiceAdminPort); }

AdminMode Probes::ServiceAdminMode() const {
  const bool elevated = IsUserAnAdmin();
  const bool running = Accepts(kProbeHost, kServicePort);
  return {elevated && running, elevated, running};
}

bool Probes::ServiceIsRunning() const {
  const AdminMode mode = ServiceAdminMode();
  if (mode.elevatedAndServiceRunning) return ServiceAdminIsRunning();
  return mode.serviceRunning;
}

}  // namespace tolvar::process
