// The backend's HTTP transport. POSIX: libcurl; Windows: WinHTTP.
//
// A client keeps its connections and an in-memory cookie store for its whole
// life, follows redirects, takes its proxy from the environment and may be
// used from several threads at once. It sets no overall time-out: a slow
// transfer goes on for as long as it moves. Its waits are bounded by
// TransferLimits instead, and so is the reply's body. It sets no
// header beyond those below and its own defaults (Host, Content-Length,
// Connection, Cookie, and a User-Agent naming the transport: "libcurl/<version>"
// or "WinHTTP").
//
// Redirects: 301, 302 and 303 after a POST go on as a GET without body, 307
// and 308 repeat the request; at most ten hops. Authorization is not sent to
// another origin. Proxy variables as libcurl reads them: http_proxy,
// https_proxy or HTTPS_PROXY, all_proxy, no_proxy ("*" for none).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tolvar::platform {

// How long the transports wait, and how much of a reply the backend client
// takes. Each limit that ends a transfer makes an error naming the host and
// what was waited for (TransferStallText).
//
//                      libcurl                           WinHTTP
//   connect            CURLOPT_CONNECTTIMEOUT_MS: name   resolve and connect time-outs
//                      resolution, TCP and TLS
//   stall              no byte up or down once           send and receive time-outs, and
//                      connected, checked as the         the time-out of the answer's head:
//                      transfer's progress is reported   each wait for the socket
//                      (about once a second when idle)
//   reply              the body as it arrives, and an announced Content-Length
//                      (HttpClient only: a download's sink keeps its own bounds)
struct TransferLimits {
  std::chrono::milliseconds connect{30'000};
  std::chrono::milliseconds stall{60'000};
  std::uint64_t reply = 16 * 1024 * 1024;  // bytes of one reply's body
};

// What a transfer waited for when a limit ended it.
enum class TransferStep {
  kConnect,  // a connection to the host
  kSend,     // the host to take the request
  kHead,     // the answer's head
  kBody,     // the rest of the answer's body
};

// The same words on every system: "no answer from 127.0.0.1:14290 for 60 s";
// `host` is "name:port".
std::string TransferStallText(TransferStep step, std::string_view host, const TransferLimits& limits);
// "the reply is larger than the limit of 16 MiB"
std::string ReplyLimitText(const TransferLimits& limits);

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
  // connection, TLS, a reply cut off, a limit of TransferLimits).
  virtual Result<HttpReply> Send(const HttpRequest& request) = 0;
};

std::unique_ptr<HttpClient> NewHttpClient(const TransferLimits& limits);

}  // namespace tolvar::platform
