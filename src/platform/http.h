// The backend's HTTP transport. POSIX: libcurl; Windows: WinHTTP.
//
// A client keeps its connections and an in-memory cookie store for its whole
// life, follows redirects, sets no time-out, takes its proxy from the
// environment and may be used from several threads at once. It sets no
// header beyond those below and its own defaults (Host, Content-Length,
// Connection, Cookie, and a User-Agent naming the transport: "libcurl/<version>"
// or "WinHTTP").
//
// Redirects: 301, 302 and 303 after a POST go on as a GET without body, 307
// and 308 repeat the request; at most ten hops. Authorization is not sent to
// another origin. Proxy variables as libcurl reads them: http_proxy,
// https_proxy or HTTPS_PROXY, all_proxy, no_proxy ("*" for none).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::platform {

struct HttpRequest {
  std::string_view method;  // "GET" or "POST"
  std::string_view url;
  // Sent as the body with "Content-Type: application/json"; none: no body
  // and no content type.
  std::optional<std::string_view> json;
  // The whole value of an "Authorization" header; none: no such header.
  std::optional<std::string_view> authorization;
};

struct HttpReply {
  int status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A reply of any status, or the transport's error (name resolution,
  // connection, TLS, a reply cut off).
  virtual Result<HttpReply> Send(const HttpRequest& request) = 0;
};

std::unique_ptr<HttpClient> NewHttpClient();

}  // namespace tolvar::platform
