// Which local service instances answer, and whether this process is
// elevated. The normal instance listens on 127.0.0.1:14201, the elevated one
// on 127.0.0.1:14202; anything that accepts a connection there counts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/admin.h"
#include "platform/net.h"

namespace tolvar::process {

inline constexpr std::string_view kProbeHost = "127.0.0.1";
inline constexpr std::uint16_t kServicePort = 14201;
inline constexpr std::uint16_t kServiceAdminPort = 14202;
inline constexpr std::chrono::seconds kProbeTimeout{3};

// host ":" port, with an IPv6 literal host in brackets.
std::string DialAddress(std::string_view host, std::uint16_t port);

// IsUserAnAdmin with its answer kept for the life of the object (the
// process): a failed check is logged, answers false and is asked again next
// time.
class Privilege {
 public:
  explicit Privilege(const platform::AdminCheck& check) : check_(check) {}
  bool IsUserAnAdmin();

 private:
  const platform::AdminCheck& check_;
  std::atomic<int> cached_{-1};  // -1 unknown, else 0 or 1
};

struct AdminMode {
  bool elevatedAndServiceRunning = false;
  bool elevated = false;
  bool serviceRunning = false;  // something answers on 14201
  friend bool operator==(const AdminMode&, const AdminMode&) = default;
};

class Probes {
 public:
  Probes(Privilege& privilege, const platform::Network& network) : privilege_(privilege), network_(network) {}

  // Something accepts TCP connections at host:port within 3 seconds.
  bool Accepts(std::string_view host, std::uint16_t port) const;
  // 127.0.0.1:14202 answers.
  bool ServiceAdminIsRunning() const;
  AdminMode ServiceAdminMode() const;
  // The instance that belongs to this process answers: the elevated one when
  // this process is elevated while a normal one answers, else the normal one.
  bool ServiceIsRunning() const;
  bool IsUserAnAdmin() const { return privilege_.IsUserAnAdmin(); }
  // This process runs without administrator rights, so game requests need
  // the elevated instance.
  bool NeedsElevatedService() const { return !IsUserAnAdmin(); }

 private:
  Privilege& privilege_;
  const platform::Network& network_;
};

}  // namespace tolvar::process
