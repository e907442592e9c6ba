// The backend's HTTP transport. POSIX: libcurl; Windows: WinHTTP.
//
// A client keeps its connections and an in-memory cookie store for its whole
// life, follows redirects, sets no time-out, takes its proxy from the
// environment and may be used from several threads at once. It sets no
// header beyond those below and its own defaults (User-Agent, Host, …).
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
