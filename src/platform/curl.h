// What the libcurl transports share (http_posix.cpp, download_posix.cpp).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http.h"

namespace tolvar::platform::curl {

inline constexpr long kMaxRedirects = 10;

// libcurl's global set-up, once, before the first handle.
inline void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { ::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Holds one transfer on `handle` to the limits' connect and stall bounds
// for as long as it lives: libcurl bounds the connection; once connected
// (or a kept connection reused), every report of the transfer's progress
// checks when a byte last moved, a header line, a byte of the body or of
// the request's, and ends the transfer once none has for `stall`. Made
// before curl_easy_perform; the handle's progress, header and pre-request
// callbacks are its own until it is destroyed.
class Watch {
 public:
  Watch(CURL* handle, const TransferLimits& limits);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Why the transfer that ended with `code` failed: a limit's words
  // (TransferStallText) when one ended it, else `reason`.
  std::string Reason(CURLcode code, const std::string& reason) const;

 private:
  using Clock = std::chrono::steady_clock;

  static int Progress(void* self, curl_off_t downTotal, curl_off_t down, curl_off_t upTotal, curl_off_t up);
  static int Connected(void* self, char* remote, char* local, int remotePort, int localPort);
  static std::size_t HeaderLine(char* data, std::size_t size, std::size_t count, void* self);
  // "host:port" of the request under way (after redirects).
  std::string Host() const;

  CURL* const handle_;
  const TransferLimits limits_;
  bool connected_ = false;
  bool headDone_ = false;  // of the answer under way
  curl_off_t down_ = -1, up_ = -1;
  std::size_t headLines_ = 0;
  std::size_t headLinesSeen_ = 0;
  Clock::time_point moved_;
  std::optional<std::string> ended_;  // the limit that ended the transfer
};

}  // namespace tolvar::platform::curl
