#include "http/middleware.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "core/log.h"
#include "core/response.h"

namespace tolvar::http {
namespace {

constexpr std::string_view kAllowedMethods = "GET,POST,HEAD,PUT,DELETE,PATCH";

// "127.0.0.1:<port>" or "localhost:<port>", the port the request came in on.
bool HostAllowed(const Request& request) {
  const auto host = request.Header("Host");
  if (!host || host != request.LastHeader("Host")) return false;
  const std::size_t colon = host->rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = host->substr(0, colon), port = host->substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && !port.starts_with('0') &&
         value == request.localPort && (name == "127.0.0.1" || EqualFold(name, "localhost"));
}

bool OriginAllowed(const Request& request, std::string_view allowed) {
  return std::ranges::all_of(request.headers, [&](const auto& field) {
    return !EqualFold(field.first, "Origin") || (!allowed.empty() && EqualFold(field.second, allowed));
  });
}

void Refuse(Reply& reply, const ErrorEntry& entry) { reply.Json(ResponseError(entry).Encode()); }

}  // namespace

std::string OriginOf(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  const std::string scheme = ToLowerASCII(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (const std::size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return {};
  std::string origin = scheme + "://" + ToLowerASCII(host);
  const bool defaultPort = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!port.empty() && !defaultPort) origin.append(":").append(port);
  return origin;
}

Handler CORS(std::string allowedOrigin) {
  return [allowed = std::move(allowedOrigin)](Request& request, Reply& reply, const Next& next) -> Result<> {
    if (!HostAllowed(request) || !OriginAllowed(request, allowed)) {
      reply.Text("Forbidden", 403);
      return {};
    }
    if (request.method == "OPTIONS") {
      reply.Vary("Origin");
      reply.Vary("Access-Control-Request-Method");
      reply.Vary("Access-Control-Request-Headers");
      if (!allowed.empty()) reply.Set("Access-Control-Allow-Origin", allowed);
      reply.Set("Access-Control-Allow-Methods", std::string(kAllowedMethods));
      reply.Set("Access-Control-Allow-Credentials", "true");
      if (const auto headers = request.Header("Access-Control-Request-Headers")) {
        reply.Set("Access-Control-Allow-Headers", std::string(*headers));
      }
      const auto privateNetwork = request.Header("Access-Control-Request-Private-Network");
      if (request.Header("Origin") && privateNetwork && EqualFold(*privateNetwork, "true")) {
        reply.Set("Access-Control-Allow-Private-Network", "true");
      }
      reply.status = 204;
      return {};
    }
    reply.Vary("Origin");
    if (!allowed.empty()) reply.Set("Access-Control-Allow-Origin", allowed);
    reply.Set("Access-Control-Allow-Credentials", "true");
    return next();
  };
}

Handler HeaderAuthorization() {
  return [](Request& request, Reply&, const Next& next) -> Result<> {
    static constexpr std::string_view kBearer = "Bearer ";
    const std::string_view value = request.LastHeader("Authorization").value_or("");
    // One pass from the left, as a replace-all would.
    std::string token;
    token.reserve(value.size());
    for (std::size_t at = 0; at < value.size();) {
      if (value.substr(at).starts_with(kBearer)) {
        at += kBearer.size();
      } else {
        token.push_back(value[at++]);
      }
    }
    request.locals.insert_or_assign(std::string(kHeaderAuthorization), std::move(token));
    return next();
  };
}

Handler NeedUpdate(std::function<Result<bool>()> needUpdate) {
  return [needUpdate = std::move(needUpdate)](Request&, Reply& reply, const Next& next) -> Result<> {
    const Result<bool> pending = needUpdate();
    if (!pending) {
      Refuse(reply, ErrUnknown);
      return {};
    }
    if (*pending) {
      Refuse(reply, ErrServiceNeedUpdate);
      return {};
    }
    return next();
  };
}

namespace {

// The start of the elevated instance that requests wait for, while one is
// under way.
class ElevationStarts {
 public:
  struct Attempt {
    std::mutex mu;
    std::function<bool()> refused;  // none while the start itself runs
    bool Refused() {
      std::lock_guard lock(mu);
      return refused && refused();
    }
  };

  // The start under way, and whether the caller is to make it.
  std::pair<std::shared_ptr<Attempt>, bool> Join() {
    std::lock_guard lock(mu_);
    if (current_) return {current_, false};
    current_ = std::make_shared<Attempt>();
    return {current_, true};
  }
  // The starter's wait is over: the next request that finds the instance
  // silent starts it again.
  void End(const std::shared_ptr<Attempt>& attempt) {
    std::lock_guard lock(mu_);
    if (current_ == attempt) current_.reset();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Attempt> current_;
};

}  // namespace

Handler ServicePass(Elevated elevated) {
  auto starts = std::make_shared<ElevationStarts>();
  return [e = std::move(elevated), starts](Request& request, Reply& reply, const Next& next) -> Result<> {
    if (!e.needed()) return next();
    std::shared_ptr<ElevationStarts::Attempt> attempt;
    bool starter = false;
    if (!e.running()) {
      std::tie(attempt, starter) = starts->Join();
      if (starter) {
        ElevationStart started = e.start();
        log::Info("service admin start" + started.handle);
        std::lock_guard lock(attempt->mu);
        attempt->refused = std::move(started.refused);
      }
    }
    for (int count = 1; count <= e.waits && !e.running(); ++count) {
      if (attempt && attempt->Refused()) break;
      std::this_thread::sleep_for(e.pause);
    }
    if (starter) starts->End(attempt);
    if (!e.running()) {
      Refuse(reply, ErrServiceConnectFailed);
      return {};
    }
    // The request carries the user's token: hand it only to our own
    // elevated copy.
    if (Result<> peer = e.listeners->ElevatedPeer(e.port); !peer) {
      log::Error("elevated service refused: " + peer.error().Text());
      Refuse(reply, ErrServiceConnectFailed);
      return {};
    }
    Result<Forwarded> answer = e.forwarder->Send(request, e.port);
    if (!answer) return Fail(answer.error());
    // Its framing headers go too: the server frames every answer itself.
    for (const auto& [name, value] : answer->headers) reply.Remove(name);
    for (auto& [name, value] : answer->headers) reply.Add(std::move(name), std::move(value));
    reply.status = answer->status;
    reply.body = std::move(answer->body);
    return {};
  };
}

}  // namespace tolvar::http
